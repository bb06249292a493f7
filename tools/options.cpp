// The command-line parser is kept in a unit of its own: it is most of maildump's compile
// time, and it runs once, so it is built with little optimisation (see CMakeLists.txt).
#include "options.h"

#include <charconv>

#include <CLI/CLI.hpp>

namespace {

// True only when the whole text is one decimal number that fits 64 bits. from_chars takes no
// leading space or sign for an unsigned value and reports overflow in ec; comparing end with the
// end of the text turns down "12x", where it stops at the x.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "K/N" with 0 <= K < N.
std::string ParseShard(const std::string& text, Options& opt) {
  // Returns the error text, or an empty string on success; opt is changed only on success, so
  // "1/4" sets shard 1 and shards 4.
  const std::size_t slash = text.find('/');
  std::uint64_t k = 0, n = 0;
  // The missing slash is tested first, since slash + 1 would otherwise wrap to 0. The upper limit
  // on n, with k below n, also makes the casts to 32 bits lossless.
  if (slash == std::string::npos || !ParseNumber(std::string_view(text).substr(0, slash), k) ||
      !ParseNumber(std::string_view(text).substr(slash + 1), n) || n == 0 || k >= n ||
      n > 1000000)
    return "--shard takes K/N with 0 <= K < N, as 0/4";
  opt.shard = static_cast<std::uint32_t>(k);
  opt.shards = static_cast<std::uint32_t>(n);
  return {};
}

// "3,7-9".
std::string ParseMessages(const std::string& text, Options& opt) {
  // Takes one item off the front of rest per turn. "3,7-9" adds (3,3) and then (7,9); both ends
  // are inclusive, as Options::Picks reads them.
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t dash = item.find('-');
    std::uint64_t from = 0, to = 0;
    // A single index becomes a range of one: the comma expression copies from into to and yields
    // true. A range must have both ends, in rising order, so "9-7" and "7-" are errors.
    const bool ok = dash == std::string_view::npos
                        ? ParseNumber(item, from) && (to = from, true)
                        : ParseNumber(item.substr(0, dash), from) &&
                              ParseNumber(item.substr(dash + 1), to) && from <= to;
    if (!ok) return "--message takes indexes and ranges from 0, as 3,7-9";
    opt.messages.emplace_back(from, to);
  }
  return {};
}

}  // namespace

// Most options are bound straight to fields of opt, which CLI11 fills during parse; --shard and
// --message go through the parsers above instead. Defaults come from Options, and main takes an
// empty string as an option not given.
int ParseOptions(int argc, char** argv, Options& opt) {
  CLI::App app{
      "Shows what is in stored mail messages (.eml) and mailboxes (mbox, Maildir): header\n"
      "fields, the part tree and the plain-text body; saves every part with a file name\n"
      "when asked to.",
      "maildump"};
  app.set_version_flag("--version", std::string("maildump ") + MAILDUMP_VERSION);
  app.add_flag("--json", opt.json,
               "One JSON object per message, each on one line (JSON Lines), UTF-8");
  app.add_option("--save", opt.saveDir,
                 "Save every part with a file name into DIR (created if missing); existing "
                 "files are never overwritten")
      ->type_name("DIR");
  // The flag is the negative of opt.decrypt, so it lands in a local and is turned round after the
  // parse. CLI11 keeps a reference to it, so it has to live until then.
  bool noDecrypt = false;
  app.add_flag("--no-decrypt", noDecrypt,
               "Do not decrypt encrypted parts (which may ask for a passphrase); signatures "
               "are still checked");
  // The range check refuses a 0 typed by the user, so opt.jobs is 0 only when the option is
  // absent.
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
  app.add_flag("--list", opt.list,
               "One line per message, tab-separated: index, offset, date, from, subject; "
               "read from the mailbox's index, bodies are not parsed");
  // A ValidationError is a ParseError, so the text from ParseShard reaches the handler at the end
  // like any other usage error.
  app.add_option_function<std::string>(
         "--shard",
         [&opt](const std::string& v) {
           if (const std::string e = ParseShard(v, opt); !e.empty()) throw CLI::ValidationError(e);
         },
         "Only the messages that start in the K-th of N equal byte ranges of the inputs "
         "laid end to end (of the file, for one mbox); K from 0. The outputs of every K "
         "in order are the output of all")
      ->type_name("K/N");
  app.add_option_function<std::string>(
         "--message",
         [&opt](const std::string& v) {
           if (const std::string e = ParseMessages(v, opt); !e.empty())
             throw CLI::ValidationError(e);
         },
         "Only the messages with these indexes in their mailbox, as 3,7-9")
      ->type_name("LIST");
  // Nothing here keeps the modes apart: main tests --search, --list, --export and --export-mbox in
  // that order, and the first one given decides.
  app.add_option("--export", opt.exportDir,
                 "Write each message picked as its own .eml into DIR (From_ line removed, "
                 ">From quoting undone) instead of showing it")
      ->type_name("DIR");
  app.add_option("--export-mbox", opt.exportMboxDir,
                 "Write the messages picked into DIR as mbox files, one per folder of an "
                 "Outlook archive (DIR/FOLDER/SUB.mbox) and one per other input")
      ->type_name("DIR");
  // ManyFiles in listing.cpp reads files[0] without a check and relies on required() here.
  app.add_option("FILE", opt.files,
                 "Message files, mbox files, Maildirs, or folders whose messages and "
                 "mailboxes are read (all levels down); - reads standard input")
      ->required()
      ->type_name("");
  try {
    app.parse(argc, argv);
    opt.decrypt = !noDecrypt;
  } catch (const CLI::ParseError& e) {
    // Help and version arrive as exceptions too; exit prints what belongs to each and returns 0
    // for those two. main turns a positive value into kExitUsage.
    return app.exit(e);
  }
  return -1;
}
