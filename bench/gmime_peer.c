/* The benchmark peer: the same job as `maildump --save DIR FILE`, done with GMime 3.
 *
 *   gmime_peer [--save DIR] FILE|FOLDER...
 *
 * Parses the message, decodes the sender, subject and the To and Cc lists, decodes every
 * leaf part (text parts converted from their charset to UTF-8) and writes every part that
 * has a file name into DIR, never overwriting ("name (2).ext", ...). Prints one summary
 * line per message: parts, leaves, the deepest level reached and the media type found
 * there. Several files are read one after another in one process (the archive benchmark).
 * The walk keeps its own stack, so deep trees cost no native recursion here. */

#define _XOPEN_SOURCE 700
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <gmime/gmime.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

typedef struct {
  GMimeObject *object;
  int level;
} Frame;

typedef struct {
  Frame *items;
  size_t count, capacity;
} Stack;

static void push(Stack *s, GMimeObject *object, int level) {
  if (s->count == s->capacity) {
    s->capacity = s->capacity ? s->capacity * 2 : 64;
    s->items = realloc(s->items, s->capacity * sizeof *s->items);
    if (!s->items) {
      perror("realloc");
      exit(3);
    }
  }
  s->items[s->count].object = object;
  s->items[s->count].level = level;
  s->count++;
}

/* A bare, harmless file name: no directories, no control bytes, never "." or "..". */
static char *safe_name(const char *name) {
  const char *slash = strrchr(name, '/');
  char *out = g_strdup(slash ? slash + 1 : name);
  for (char *p = out; *p; ++p) {
    unsigned char c = (unsigned char)*p;
    if (c < 0x20 || c == 0x7F || c == '\\') *p = '_';
  }
  if (!*out || strcmp(out, ".") == 0 || strcmp(out, "..") == 0) {
    g_free(out);
    out = g_strdup("_");
  }
  return out;
}

/* Creates DIR/name, or the first free "name (n).ext"; returns the descriptor. */
static int create_unique(const char *dir, const char *name) {
  const char *dot = strrchr(name, '.');
  size_t stem = (dot && dot != name) ? (size_t)(dot - name) : strlen(name);
  for (int n = 1; n < 100000; ++n) {
    char *path;
    if (n == 1)
      path = g_strdup_printf("%s/%s", dir, name);
    else
      path = g_strdup_printf("%s/%.*s (%d)%s", dir, (int)stem, name, n, name + stem);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    int err = errno;
    g_free(path);
    if (fd >= 0) return fd;
    if (err != EEXIST && err != ELOOP) {
      fprintf(stderr, "gmime_peer: cannot create %s/%s: %s\n", dir, name, strerror(err));
      exit(1);
    }
  }
  fprintf(stderr, "gmime_peer: no free name for %s\n", name);
  exit(1);
}

/* Decodes the part into out; a text part goes through a charset filter to UTF-8. */
static gint64 decode_part(GMimePart *part, GMimeStream *out) {
  GMimeDataWrapper *content = g_mime_part_get_content(part);
  if (!content) return 0;
  GMimeContentType *type = g_mime_object_get_content_type(GMIME_OBJECT(part));
  const char *charset = type ? g_mime_content_type_get_parameter(type, "charset") : NULL;
  gint64 written;
  if (type && g_mime_content_type_is_type(type, "text", "*") && charset) {
    GMimeStream *filtered = g_mime_stream_filter_new(out);
    GMimeFilter *filter = g_mime_filter_charset_new(charset, "UTF-8");
    if (filter) {
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), filter);
      g_object_unref(filter);
    }
    written = g_mime_data_wrapper_write_to_stream(content, filtered);
    g_mime_stream_flush(filtered);
    g_object_unref(filtered);
  } else {
    written = g_mime_data_wrapper_write_to_stream(content, out);
  }
  return written;
}

static size_t decoded_length(InternetAddressList *list) {
  if (!list) return 0;
  char *text = internet_address_list_to_string(list, NULL, FALSE);
  size_t n = text ? strlen(text) : 0;
  g_free(text);
  return n;
}

/* One message: parse, decode, save; prints its summary line. 0 on success. */
static int dump_file(const char *file, const char *save_dir) {
  GError *error = NULL;
  GMimeStream *stream = g_mime_stream_fs_open(file, O_RDONLY, 0, &error);
  if (!stream) {
    fprintf(stderr, "gmime_peer: %s: %s\n", file, error ? error->message : "cannot open");
    g_clear_error(&error);
    return 1;
  }
  GMimeParser *parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  GMimeMessage *message = g_mime_parser_construct_message(parser, NULL);
  g_object_unref(parser);
  if (!message) {
    fprintf(stderr, "gmime_peer: %s: not a message\n", file);
    return 1;
  }
  /* The header fields a viewer shows, decoded. */
  size_t header_bytes = decoded_length(g_mime_message_get_from(message));
  header_bytes += decoded_length(g_mime_message_get_to(message));
  header_bytes += decoded_length(g_mime_message_get_cc(message));
  const char *subject = g_mime_message_get_subject(message);
  header_bytes += subject ? strlen(subject) : 0;

  Stack stack = {0};
  GMimeObject *root = g_mime_message_get_mime_part(message);
  if (root) push(&stack, root, 0);
  long parts = 0, leaves = 0, saved = 0;
  int max_level = 0;
  char deepest[128] = "none";
  gint64 decoded_bytes = 0;
  while (stack.count) {
    Frame f = stack.items[--stack.count];
    ++parts;
    if (f.level >= max_level) {
      GMimeContentType *type = g_mime_object_get_content_type(f.object);
      max_level = f.level;
      snprintf(deepest, sizeof deepest, "%s/%s",
               type ? g_mime_content_type_get_media_type(type) : "?",
               type ? g_mime_content_type_get_media_subtype(type) : "?");
    }
    if (GMIME_IS_MULTIPART(f.object)) {
      GMimeMultipart *multipart = GMIME_MULTIPART(f.object);
      for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i)
        push(&stack, g_mime_multipart_get_part(multipart, i), f.level + 1);
    } else if (GMIME_IS_MESSAGE_PART(f.object)) {
      GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(f.object));
      GMimeObject *body = inner ? g_mime_message_get_mime_part(inner) : NULL;
      if (body) push(&stack, body, f.level + 1);
    } else if (GMIME_IS_PART(f.object)) {
      GMimePart *part = GMIME_PART(f.object);
      ++leaves;
      const char *name = g_mime_part_get_filename(part);
      if (name && save_dir) {
        char *safe = safe_name(name);
        int fd = create_unique(save_dir, safe);
        g_free(safe);
        /* Unbuffered; no flush, which would fsync every file. */
        GMimeStream *out = g_mime_stream_fs_new(fd);
        gint64 written = decode_part(part, out);
        if (written < 0) {
          fprintf(stderr, "gmime_peer: write failed in %s\n", save_dir);
          g_object_unref(out);
          free(stack.items);
          g_object_unref(message);
          return 1;
        }
        decoded_bytes += written;
        g_object_unref(out); /* closes fd */
        ++saved;
      } else {
        GMimeStream *out = g_mime_stream_mem_new();
        decoded_bytes += decode_part(part, out);
        g_object_unref(out);
      }
    }
  }
  free(stack.items);
  printf("parts %ld leaves %ld saved %ld max_level %d deepest %s decoded_bytes %lld "
         "header_bytes %zu\n",
         parts, leaves, saved, max_level, deepest, (long long)decoded_bytes, header_bytes);
  g_object_unref(message);
  return 0;
}

/* A folder stands for its .eml files, all levels down (the archive benchmark). */
static const char *walk_save_dir;
static int walk_status;

static int visit(const char *path, const struct stat *st, int kind, struct FTW *ftw) {
  (void)st;
  (void)ftw;
  size_t n = strlen(path);
  if (kind == FTW_F && n > 4 && strcasecmp(path + n - 4, ".eml") == 0 &&
      dump_file(path, walk_save_dir) != 0)
    walk_status = 1;
  return 0;
}

static int dump_input(const char *path, const char *save_dir) {
  struct stat st;
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    walk_save_dir = save_dir;
    walk_status = 0;
    if (nftw(path, visit, 32, FTW_PHYS) != 0) return 1;
    return walk_status;
  }
  return dump_file(path, save_dir);
}

int main(int argc, char **argv) {
  const char *save_dir = NULL;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "--save") == 0) {
    save_dir = argv[2];
    first = 3;
  }
  if (first >= argc) {
    fprintf(stderr, "usage: gmime_peer [--save DIR] FILE...\n");
    return 2;
  }
  g_mime_init();
  int status = 0;
  for (int i = first; i < argc; ++i)
    if (dump_input(argv[i], save_dir) != 0) status = 1;
  g_mime_shutdown();
  return status;
}
