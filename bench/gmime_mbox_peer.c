/* Reads every message of an mbox with GMime 3's parser in mbox mode (Content-Length
 * respected) and prints how many there were: the peer maildump --json is measured against.
 *
 *   gmime_mbox_peer FILE.mbox */
#include <gmime/gmime.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: gmime_mbox_peer FILE.mbox\n");
    return 2;
  }
  g_mime_init();
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  GMimeStream *stream = g_mime_stream_fs_new(fd);
  GMimeParser *parser = g_mime_parser_new_with_stream(stream);
  g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
  g_mime_parser_set_respect_content_length(parser, TRUE);
  long n = 0;
  while (!g_mime_parser_eos(parser)) {
    GMimeMessage *m = g_mime_parser_construct_message(parser, NULL);
    if (!m) break;
    n++;
    g_object_unref(m);
  }
  printf("%ld\n", n);
  g_object_unref(parser);
  g_object_unref(stream);
  return 0;
}
