// The command-line parser is kept in a unit of its own: it is most of maildump's compile
// time, and it runs once, so it is built with little optimisation (see CMakeLists.txt).
#include "options.h"

#include <CLI/CLI.hpp>

int ParseOptions(int argc, char** argv, Options& opt) {
  CLI::App app{
      "Shows what is in stored mail messages (.eml): header fields, the part tree and the\n"
      "plain-text body; saves every part with a file name when asked to.",
      "maildump"};
  app.set_version_flag("--version", std::string("maildump ") + MAILDUMP_VERSION);
  app.add_flag("--json", opt.json,
               "One JSON object per message, each on one line (JSON Lines), UTF-8");
  app.add_option("--save", opt.saveDir,
                 "Save every part with a file name into DIR (created if missing); existing "
                 "files are never overwritten")
      ->type_name("DIR");
  bool noDecrypt = false;
  app.add_flag("--no-decrypt", noDecrypt,
               "Do not decrypt encrypted parts (which may ask for a passphrase); signatures "
               "are still checked");
  app.add_option("-j,--jobs", opt.jobs,
                 "Read up to N messages at once (default: the number of cores); output "
                 "stays in input order")
      ->type_name("N")
      ->check(CLI::Range(1u, 1024u));
  app.add_option("--search", opt.search,
                 "List the messages that match QUERY, newest first, as tab-separated lines: "
                 "file, number in the file, offset, date, from, subject. The index is kept "
                 "in $XDG_CACHE_HOME/mailview (built when missing). QUERY: words (all must "
                 "match), \"a phrase\", from:, to:, subject:, attachment: (a file name), "
                 "before:/after: dates (YYYY-MM-DD); case and accents are ignored")
      ->type_name("QUERY");
  app.add_flag("--threads", opt.threads,
               "With --search: add a conversation id column (the same id for every "
               "message of a conversation)");
  app.add_option("FILE", opt.files,
                 "Message files, or folders whose .eml files are read (all levels down)")
      ->required()
      ->type_name("");
  try {
    app.parse(argc, argv);
    opt.decrypt = !noDecrypt;
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  return -1;
}
