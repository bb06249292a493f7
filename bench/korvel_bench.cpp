// Throughput of the decoders, the charset engine, header words and whole messages, each
// next to a memcpy of the same size measured in the same run.
//
//   korvel_bench [--corpus=DIR] [google benchmark flags]
//
// Whole-message benchmarks read every *.eml in DIR (or $KORVEL_BENCH_CORPUS); without
// one they run on a message built in memory. After the usual output, a table lists each
// benchmark's bytes per second and its share of memcpy's (a --benchmark_filter must
// also match "Memcpy" for the share to appear).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "charset/korvelchar.h"
#include "charset/korvelicnv.h"
#include "codec/korvelcode.h"
#include "mime/mimeinln.h"
#include "mime/mimemess.h"
#include "mime/mimepart.h"
#include "mime/partwalk.h"
#include "util/linelist.h"

namespace {

using namespace korvel;

constexpr std::size_t kBlock = 16u << 20;  // well past the last-level cache

// ---- input generators (fixed seeds) ---------------------------------------------------

std::string RandomBytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  // Each draw fills 8 bytes and the last copy is cut to what is left: for n = 12 the steps copy 8
  // and then 4 bytes.
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, n - i));
  }
  return out;
}

// Base64 with 76-character lines and CR LF, as mail carries it.
std::string Base64Lines(std::string_view data) {
  static const char* const kAlpha =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string flat;
  flat.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    // Bytes missing from the last group stay zero in v and their symbols become '='. One byte left
    // over gives two symbols and "==", two bytes give three symbols and "=".
    std::uint32_t v = std::uint8_t(data[i]) << 16;
    if (i + 1 < data.size()) v |= std::uint8_t(data[i + 1]) << 8;
    if (i + 2 < data.size()) v |= std::uint8_t(data[i + 2]);
    flat += kAlpha[(v >> 18) & 63];
    flat += kAlpha[(v >> 12) & 63];
    flat += i + 1 < data.size() ? kAlpha[(v >> 6) & 63] : '=';
    flat += i + 2 < data.size() ? kAlpha[v & 63] : '=';
  }
  std::string out;
  out.reserve(flat.size() + flat.size() / 76 * 2 + 2);
  for (std::size_t i = 0; i < flat.size(); i += 76) {
    // append stops at the end of flat, so the last line may be shorter but still gets its CR LF.
    // Empty data gives an empty string, without a line break.
    out.append(flat, i, 76);
    out += "\r\n";
  }
  return out;
}

// Running text in windows-1251, CR LF every ~70 bytes; cyrillicPercent of the words are
// Cyrillic, the others Latin.
std::string Text1251(std::size_t n, std::uint64_t seed, unsigned cyrillicPercent) {
  std::mt19937_64 rng(seed);
  std::string out;
  out.reserve(n + 80);
  std::size_t column = 0;
  while (out.size() < n) {
    const int len = 2 + int(rng() % 9);
    // With cyrillicPercent at 80, draws 0 to 79 pick a Cyrillic word and 80 to 99 a Latin one. The
    // choice is made once per word, so the two alphabets don't mix within a word.
    const bool latin = rng() % 100 >= cyrillicPercent;
    for (int k = 0; k < len; ++k)
      out += latin ? char('a' + rng() % 26) : char(0xC0 + rng() % 64);
    column += len;
    // The length is tested after the word is added, so a line can run past 70 columns by a word.
    // The break takes the place of the separator.
    if (column > 70) {
      out += "\r\n";
      column = 0;
    } else {
      out += rng() % 12 == 0 ? ", " : " ";
      column += 1;
    }
  }
  // The loop stops at the first word or separator that reaches n, so the text can be a few bytes
  // too long. The cut makes the size exact, even if it falls inside a word or a CR LF.
  out.resize(n);
  return out;
}

// Quoted-printable with soft breaks at 76 columns; CR LF in the data stay hard breaks.
std::string QpLines(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 3);
  std::size_t column = 0;
  // Takes a literal character or a whole "=XX" escape, so a soft break can't split an escape. The
  // limit of 75 leaves the 76th column for the "=" of the break: at column 73 an escape would
  // reach 76, so it moves to the next line.
  auto put = [&](std::string_view token) {
    if (column + token.size() > 75) {
      out += "=\r\n";
      column = 0;
    }
    out += token;
    column += token.size();
  };
  for (std::size_t i = 0; i < data.size(); ++i) {
    const unsigned char c = data[i];
    if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
      out += "\r\n";
      column = 0;
      ++i;
      continue;
    }
    // A space that ends a line has to be written as "=20", since quoted-printable decoders drop
    // trailing white space. The end of the data counts as a line end too, because a CR LF is added
    // after it.
    const bool lineEnd = i + 1 == data.size() || data[i + 1] == '\r';
    if ((c >= 33 && c <= 126 && c != '=') || (c == ' ' && !lineEnd)) {
      put(std::string_view(reinterpret_cast<const char*>(&data[i]), 1));
    } else {
      char esc[4];
      std::snprintf(esc, sizeof esc, "=%02X", c);
      put(std::string_view(esc, 3));
    }
  }
  out += "\r\n";
  return out;
}

// UU lines of 45 bytes each ("M" + 60 symbols), without line breaks.
std::vector<std::string> UuLines(std::string_view data) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < data.size(); i += 45) {
    const std::size_t n = std::min<std::size_t>(45, data.size() - i);
    // The first symbol encodes the line's byte count, so a short last line says how many bytes are
    // real.
    std::string line(1, UuAlphabet[n]);
    // Each group gives four symbols even when it holds one or two bytes, with zero bits in place
    // of the missing ones. A full line of 45 bytes has 15 groups, hence 60 symbols after the
    // count.
    for (std::size_t k = 0; k < n; k += 3) {
      std::uint32_t v = std::uint8_t(data[i + k]) << 16;
      if (k + 1 < n) v |= std::uint8_t(data[i + k + 1]) << 8;
      if (k + 2 < n) v |= std::uint8_t(data[i + k + 2]);
      for (int s = 18; s >= 0; s -= 6) line += UuAlphabet[(v >> s) & 63];
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// One header value with many encoded words in several charsets, B and Q mixed.
std::string EncodedWordValue(std::size_t words, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  static const char* const kCharsets[] = {"windows-1251", "koi8-r", "iso-8859-5", "utf-8",
                                          "iso-8859-1"};
  std::string out;
  for (std::size_t w = 0; w < words; ++w) {
    const char* charset = kCharsets[rng() % 5];
    std::string raw;
    const int len = 4 + int(rng() % 12);
    const bool utf8 = std::strcmp(charset, "utf-8") == 0;
    for (int k = 0; k < len; ++k) {
      if (utf8) {  // U+0410..U+044F
        const unsigned cp = 0x410 + rng() % 64;
        // The two-byte UTF-8 form is enough for this range: U+0410 becomes D0 90 and U+044F
        // becomes D1 8F. A character is added whole, so no encoded word ends in the middle of one.
        raw += char(0xC0 | (cp >> 6));
        raw += char(0x80 | (cp & 0x3F));
      } else {
        // Bytes 0xC0 to 0xFF are assigned in all four single-byte charsets listed above, so the
        // word is decodable whichever of them was drawn.
        raw += rng() % 4 == 0 ? char('a' + rng() % 26) : char(0xC0 + rng() % 64);
      }
    }
    out += "=?";
    out += charset;
    if (rng() % 2) {
      // Base64Lines ends even a short line with CR LF, and an encoded word may not contain line
      // breaks, so they are taken out again.
      std::string b = Base64Lines(raw);
      b.erase(std::remove(b.begin(), b.end(), '\r'), b.end());
      b.erase(std::remove(b.begin(), b.end(), '\n'), b.end());
      out += "?B?" + b;
    } else {
      out += "?Q?";
      for (unsigned char c : raw) {
        // The test for c < 0x80 keeps high bytes escaped even in a locale where isalnum accepts
        // them.
        if (std::isalnum(c) && c < 0x80) {
          out += char(c);
        } else {
          char esc[4];
          std::snprintf(esc, sizeof esc, "=%02X", c);
          out += esc;
        }
      }
    }
    out += "?= ";
    // White space between neighbouring encoded words is dropped on decoding, but not next to plain
    // text. The address after each third word gives the decoder both cases.
    if (w % 3 == 2) out += "<user@example.org>, ";
  }
  return out;
}

// A message built in memory when no corpus is given: text, QP HTML and a Base64 file.
std::string BuiltInMessage() {
  // Text1251 produces windows-1251 bytes, which is the charset declared for this part below.
  // QpLines and Base64Lines both end with CR LF, so the boundary that follows each of them starts
  // on a line of its own.
  std::string html = "<html><head><title>t</title></head><body>\r\n" +
                     Text1251(4u << 20, 11, 80) + "\r\n</body></html>\r\n";
  return "From: a@example.com\r\nTo: b@example.org\r\nSubject: built in\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
         "--XX\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello\r\n"
         "--XX\r\nContent-Type: text/html; charset=windows-1251\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
         QpLines(html) +
         "--XX\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         Base64Lines(RandomBytes(8u << 20, 12)) + "--XX--\r\n";
}

TLineList ToLines(const std::string& text) {
  TLineList lines;
  lines.LoadFromText(text);
  return lines;
}

// ---- benchmark bodies ------------------------------------------------------------------

void SetBytes(benchmark::State& state, std::size_t bytes) {
  // Must run after the timed loop, when iterations() holds the final count. The library turns the
  // total into the "bytes_per_second" counter that SummaryReporter picks up.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// Both buffers are written before timing starts, so first-touch page faults stay out of the
// measurement. DoNotOptimize and ClobberMemory keep the compiler from dropping a copy whose result
// is not read.
void Memcpy(benchmark::State& state, std::size_t size) {
  std::vector<char> src(size, 'x'), dst(size);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), size);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, size);
}

// Adds to decoded rather than setting it, so the caller gets the sum over its iterations.
void DecodeAllParts(TMimePart* root, std::size_t& decoded) {
  TPartWalk walk(root);
  while (walk.Next()) {
    walk.Part()->DecodeBody();
    decoded += walk.Part()->DecodedBody.Size();
  }
}

void ParseMessageBench(benchmark::State& state, const std::string* text, bool decode) {
  std::size_t decoded = 0;
  for (auto _ : state) {
    // The copy stands in for reading the file; it is not the library's work.
    state.PauseTiming();
    std::string copy = *text;
    state.ResumeTiming();
    // The message is destroyed at the end of each pass with the timer running, so freeing the tree
    // is part of the measured time. The copy is moved in, so handing over the text needs no second
    // copy here.
    TMimeMess message;
    message.SourceLines.LoadFromText(std::move(copy));
    message.ParseMessage();
    if (decode) DecodeAllParts(message.RootPart.get(), decoded);
    benchmark::DoNotOptimize(message.RootPart.get());
  }
  SetBytes(state, text->size());
  // decoded holds the sum over all iterations, so it is divided by their number to give the size
  // for one message, in units of a million bytes.
  if (decode && state.iterations() > 0)
    state.counters["decoded_MB"] = double(decoded) / double(state.iterations()) / 1e6;
}

// ---- registration and the summary table --------------------------------------------------

struct Entry {
  std::string reference;  // name of the memcpy of the same size
};
// Filled by Register before the run and read by SummaryReporter after it. It maps a benchmark's
// name to its memcpy reference; the references are entered under their own names as well.
std::map<std::string, Entry>& Entries() {
  static std::map<std::string, Entry> entries;
  return entries;
}

std::string MemcpyName(std::size_t size) { return "Memcpy/" + std::to_string(size); }

// Registers fn and, the first time a size is seen, a memcpy of that size ahead of it. The entry
// for the reference doubles as the mark that it exists, so Base64Decode and Base64DecodeLines,
// which have the same size, share one. The size given here should equal the one fn passes to
// SetBytes, or the share compares different amounts of data.
template <class Fn>
void Register(const std::string& name, std::size_t size, Fn&& fn) {
  const std::string ref = MemcpyName(size);
  if (!Entries().count(ref)) {
    Entries()[ref] = Entry{ref};
    benchmark::RegisterBenchmark(ref.c_str(), [size](benchmark::State& s) { Memcpy(s, size); })
        ->Unit(benchmark::kMillisecond);
  }
  Entries()[name] = Entry{ref};
  benchmark::RegisterBenchmark(name.c_str(), std::forward<Fn>(fn))
      ->Unit(benchmark::kMillisecond);
}

// Leaves the usual console output to the base class and collects the rates on the side. The table
// has to wait for Finalize, when every selected benchmark and its reference have reported.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Aggregates such as mean and median, which repetitions add, are left out along with failed
      // runs. A later repetition under the same name replaces the rate of the earlier one.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-48s %12s %12s %9s\n", "benchmark", "MB/s", "memcpy MB/s", "share");
    for (const auto& [name, rate] : rates_) {
      if (name.rfind("Memcpy/", 0) == 0) continue;
      const auto entry = Entries().find(name);
      // Zero means that no rate is known for the reference, for example because a filter left it
      // out; the row then shows dashes instead of dividing by zero. Otherwise a rate of 2000 MB/s
      // against 8000 for memcpy prints as 25.0%.
      double ref = 0;
      if (entry != Entries().end()) {
        const auto r = rates_.find(entry->second.reference);
        if (r != rates_.end()) ref = r->second;
      }
      if (ref > 0)
        std::printf("%-48s %12.1f %12.1f %8.1f%%\n", name.c_str(), rate / 1e6, ref / 1e6,
                    100.0 * rate / ref);
      else
        std::printf("%-48s %12.1f %12s %9s\n", name.c_str(), rate / 1e6, "-", "-");
    }
  }

 private:
  std::map<std::string, double> rates_;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::string data(std::filesystem::file_size(path), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(data.data(), std::streamsize(data.size()));
  // If fewer bytes arrive than file_size announced, the unread tail of zero bytes is cut off and
  // does not reach the parser.
  data.resize(std::size_t(in.gcount()));
  return data;
}

// Builds the inputs and registers the benchmarks without running them. The lambdas are called
// later from RunSpecifiedBenchmarks, after this function has returned, so anything they refer to
// must be static or captured by value.
void RegisterAll(const std::string& corpusDir) {
  // Inputs live for the whole run; the lambdas point into them.
  static const std::string b64 = Base64Lines(RandomBytes(kBlock / 4 * 3, 1));
  // Three quarters of kBlock, 12 MiB, grows by a third in Base64, so the symbols come to 16 MiB
  // before line breaks.
  static const TLineList b64Lines = ToLines(b64);
  static const std::string qp = QpLines(Text1251(kBlock / 2, 2, 80));
  static const TLineList qpLines = ToLines(qp);
  // Only about 5% of the words are Cyrillic here, so long literal runs dominate, while in qp most
  // letters are three-byte escapes.
  static const std::string qpLatin = QpLines(Text1251(kBlock, 7, 5));
  static const std::vector<std::string> uu = UuLines(RandomBytes(kBlock / 4 * 3, 3));
  // Counts the encoded lines with their count symbols, so the UuDecode rate refers to the input
  // read and not to the bytes produced.
  static std::size_t uuBytes = 0;
  for (const auto& l : uu) uuBytes += l.size();
  static const std::string cp1251 = Text1251(kBlock, 4, 80);
  // Cyrillic letters take two bytes in UTF-8, so this text is longer than cp1251. The two
  // directions of conversion therefore get memcpy references of different sizes.
  static const std::string utf8 = ConvertCharset(cp1251, csWindows1251, csUtf8);
  static const std::string words = EncodedWordValue(1000, 5);
  static const std::string shortWords = EncodedWordValue(3, 6);

  Register("Base64Decode", b64.size(), [](benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(Base64Decode(b64));
    SetBytes(s, b64.size());
  });
  Register("Base64DecodeLines", b64.size(), [](benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(Base64DecodeLines(b64Lines));
    SetBytes(s, b64.size());
  });
  Register("QpDecode/cyrillic", qp.size(), [](benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(QpDecode(qp));
    SetBytes(s, qp.size());
  });
  Register("QpDecode/mostly-latin", qpLatin.size(), [](benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(QpDecode(qpLatin));
    SetBytes(s, qpLatin.size());
  });
  Register("QpDecodeLines/cyrillic", qp.size(), [](benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(QpDecodeLines(qpLines));
    SetBytes(s, qp.size());
  });
  Register("UuDecode", uuBytes, [](benchmark::State& s) {
    for (auto _ : s) {
      std::size_t n = 0;
      for (const auto& line : uu) n += UuDecode(line).size();
      benchmark::DoNotOptimize(n);
    }
    SetBytes(s, uuBytes);
  });

  for (const bool converter : {true, false}) {
    const std::string suffix = converter ? "/converter" : "/builtin";
    // The library list is changed before the timed loop and set to an empty list after it. This
    // keeps the switch out of the measured time and the made-up path out of the benchmarks that
    // run next.
    auto convert = [converter](benchmark::State& s, const std::string* text, TCharsetCode from,
                               TCharsetCode to) {
      if (!converter) ConverterSetLibraries({"/nonexistent/libiconv.so.2"});
      for (auto _ : s) benchmark::DoNotOptimize(ConvertCharset(*text, from, to));
      if (!converter) ConverterSetLibraries({});
      SetBytes(s, text->size());
    };
    // convert is local to this loop pass, so the registered lambda takes a copy of it; the text is
    // static and a pointer to it is enough.
    Register("ConvertCharset/1251->UTF-8" + suffix, cp1251.size(),
             [convert](benchmark::State& s) { convert(s, &cp1251, csWindows1251, csUtf8); });
    Register("ConvertCharset/UTF-8->1251" + suffix, utf8.size(),
             [convert](benchmark::State& s) { convert(s, &utf8, csUtf8, csWindows1251); });
    Register("DecodeHeaderWords/1000words" + suffix, words.size(),
             [converter](benchmark::State& s) {
               if (!converter) ConverterSetLibraries({"/nonexistent/libiconv.so.2"});
               for (auto _ : s) benchmark::DoNotOptimize(DecodeHeaderWords(words, csUtf8));
               if (!converter) ConverterSetLibraries({});
               SetBytes(s, words.size());
             });
    Register("DecodeHeaderWords/3words" + suffix, shortWords.size(),
             [converter](benchmark::State& s) {
               if (!converter) ConverterSetLibraries({"/nonexistent/libiconv.so.2"});
               for (auto _ : s) benchmark::DoNotOptimize(DecodeHeaderWords(shortWords, csUtf8));
               if (!converter) ConverterSetLibraries({});
               SetBytes(s, shortWords.size());
             });
  }

  static std::vector<std::pair<std::string, std::string>> messages;
  if (!corpusDir.empty()) {
    std::vector<std::filesystem::path> files;
    // Looks at the top level of the folder only, and the extension is compared with case: "a.eml"
    // is taken, "a.EML" is not.
    for (const auto& e : std::filesystem::directory_iterator(corpusDir))
      if (e.is_regular_file() && e.path().extension() == ".eml") files.push_back(e.path());
    // Directory order is unspecified; sorting makes the registration order repeatable.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) messages.emplace_back(f.stem().string(), ReadFile(f));
    if (messages.empty()) std::fprintf(stderr, "no .eml files in %s\n", corpusDir.c_str());
  }
  // Also used when a corpus folder was given but had no matching file, so there is at least one
  // message to measure.
  if (messages.empty()) messages.emplace_back("built_in", BuiltInMessage());
  for (const auto& [name, text] : messages) {
    // The address stays valid because messages is static and complete by now; adding to the vector
    // after this point could move the strings.
    const std::string* p = &text;
    Register("Message/" + name + "/parse", text.size(),
             [p](benchmark::State& s) { ParseMessageBench(s, p, false); });
    Register("Message/" + name + "/parse+decode", text.size(),
             [p](benchmark::State& s) { ParseMessageBench(s, p, true); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus;
  // The environment gives the default and a --corpus argument replaces it. An empty "--corpus="
  // thus brings back the built-in message even when the variable is set.
  if (const char* env = std::getenv("KORVEL_BENCH_CORPUS")) corpus = env;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    // Our own option is kept out of args, because the library would report it as unrecognized and
    // the program would end with 1. The prefix "--corpus=" is 9 characters long, hence substr(9).
    const std::string_view a = argv[i];
    if (a.rfind("--corpus=", 0) == 0)
      corpus = std::string(a.substr(9));
    else
      args.push_back(argv[i]);
  }
  int n = int(args.size());
  // Removes the flags it knows from args and lowers n to match, so anything left after the program
  // name is an unknown argument.
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  RegisterAll(corpus);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
