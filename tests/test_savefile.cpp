// Saving attachments into a directory: never overwriting, never leaving it.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "mime/savefile.h"

using namespace korvel;
namespace fs = std::filesystem;

namespace {

std::string MakeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "korvel-save-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return pattern;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs f under a file size limit: writes beyond it fail instead of ending the process.
template <class F>
void WithFileSizeLimit(rlim_t limit, F&& f) {
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = limit;
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  f();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
}

class SaveAttachmentTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  std::string dir_;
};

}  // namespace

TEST(SafeFileName, HarmlessNames) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", "_"},
      {".", "_"},
      {"..", "_"},
      {"...", "_"},
      {"report.pdf", "report.pdf"},
      {".hidden", "_hidden"},
      {".bash_aliases", "_bash_aliases"},
      {"..profile", "_.profile"},
      {"a/b", "a_b"},
      {"../../etc/passwd", "_._.._etc_passwd"},
      {"/", "_"},
      {"a\tb\nc\rd", "a_b_c_d"},
      {std::string("a\0b", 3), "a_b"},
      {"del\x7F.txt", "del_.txt"},
      {"\x1F\x20\x21", "_ !"},
      {"r\xC3\xA9sum\xC3\xA9.doc", "r\xC3\xA9sum\xC3\xA9.doc"},  // characters stay
      {"back\\slash:colon", "back\\slash:colon"},
      // Trailing dots and blanks go, inner ones stay.
      {"report.pdf.", "report.pdf"},
      {"report.pdf . .\t", "report.pdf"},
      {"a. b.txt", "a. b.txt"},
      // Bidirectional controls would show "invoice\u202Efdp.exe" as "invoiceexe.pdf".
      {"invoice\xE2\x80\xAE" "fdp.exe", "invoice_fdp.exe"},
      {"a\xE2\x80\x8E" "b\xE2\x80\x8F" "c", "a_b_c"},                  // LRM, RLM
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD" "x", "____x"},  // LRE..PDF..LRO
      {"\xE2\x81\xA6" "x\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "_x___"},  // isolates
      {"\xD8\x9C" "ab", "_ab"},                                            // Arabic letter mark
      // Other invisible format characters, C1 controls and line separators.
      {"a\xE2\x80\x8B" "b\xEF\xBB\xBF" "c\xC2\xAD" "d", "a_b_c_d"},      // ZWSP, BOM, SHY
      {"a\xC2\x85" "b\xE2\x80\xA8" "c\xF3\xA0\x80\x81" "d", "a_b_c_d"},  // NEL, LS, tag
      // Bytes that are no UTF-8 cannot be shown as they are written.
      {"r\xE9sum\xE9.doc", "r_sum_.doc"},
      {"\xC0\xAF" "x", "__x"},                                           // overlong "/"
      {"\xED\xA0\x80" "x", "___x"},                                     // surrogate
      // A name that is a dot after trimming, or starts with a hidden control.
      {". ", "_"},
      {"\xE2\x80\x8E.bashrc", "_.bashrc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(SafeFileName(c.in), c.out);
  }
}

TEST_F(SaveAttachmentTest, WritesANewFile) {
  const std::string bytes("PK\x03\x04\0\0binary\r\n", 14);
  TSavedFile f = SaveAttachment(dir_, "a.zip", bytes);
  EXPECT_EQ(f.Name, "a.zip");
  EXPECT_EQ(f.Path, dir_ + "/a.zip");
  EXPECT_FALSE(f.Reused);
  EXPECT_EQ(ReadFile(f.Path), bytes);
  struct stat st {};
  ASSERT_EQ(::lstat(f.Path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  TSavedFile empty = SaveAttachment(dir_ + "/", "empty.txt", "");
  EXPECT_EQ(empty.Path, dir_ + "/empty.txt");
  EXPECT_EQ(fs::file_size(empty.Path), 0u);
}

TEST_F(SaveAttachmentTest, IdenticalFileIsReusedOtherwiseNumbered) {
  EXPECT_FALSE(SaveAttachment(dir_, "a.txt", "one").Reused);
  TSavedFile again = SaveAttachment(dir_, "a.txt", "one");
  EXPECT_TRUE(again.Reused);
  EXPECT_EQ(again.Name, "a.txt");

  TSavedFile second = SaveAttachment(dir_, "a.txt", "two");
  EXPECT_EQ(second.Name, "a (2).txt");
  EXPECT_FALSE(second.Reused);
  TSavedFile third = SaveAttachment(dir_, "a.txt", "three");
  EXPECT_EQ(third.Name, "a (3).txt");
  // A later copy of an already numbered attachment finds its own file.
  TSavedFile twoAgain = SaveAttachment(dir_, "a.txt", "two");
  EXPECT_EQ(twoAgain.Name, "a (2).txt");
  EXPECT_TRUE(twoAgain.Reused);
  // Same length, other bytes; and a prefix of existing content: both new files.
  EXPECT_EQ(SaveAttachment(dir_, "a.txt", "onf").Name, "a (4).txt");
  EXPECT_EQ(SaveAttachment(dir_, "a.txt", "on").Name, "a (5).txt");

  EXPECT_EQ(ReadFile(dir_ + "/a.txt"), "one");
  EXPECT_EQ(ReadFile(dir_ + "/a (2).txt"), "two");
  EXPECT_EQ(ReadFile(dir_ + "/a (3).txt"), "three");
  EXPECT_EQ(ReadFile(dir_ + "/a (4).txt"), "onf");
  EXPECT_EQ(ReadFile(dir_ + "/a (5).txt"), "on");
  EXPECT_EQ(Listing(dir_).size(), 5u);
}

TEST_F(SaveAttachmentTest, CounterStandsBeforeTheLastExtension) {
  struct Case {
    std::string name, second;
  };
  const std::vector<Case> cases = {
      {"archive.tar.gz", "archive.tar (2).gz"},
      {"README", "README (2)"},
      {".profile", "_profile (2)"},
      {"trailing.", "trailing (2)"},
      {"", "_ (2)"},
      {"..", "_ (2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveAttachment(dir_, c.name, "first");
    TSavedFile f = SaveAttachment(dir_, c.name, "second");
    EXPECT_EQ(f.Name, c.second);
    EXPECT_EQ(ReadFile(dir_ + "/" + c.second), "second");
  }
}

TEST_F(SaveAttachmentTest, UnsafeNamesStayInsideTheDirectory) {
  TSavedFile f = SaveAttachment(dir_, "../escape.txt", "x");
  EXPECT_EQ(f.Name, "_._escape.txt");
  EXPECT_FALSE(fs::exists(fs::path(dir_).parent_path() / "escape.txt"));
  EXPECT_EQ(SaveAttachment(dir_, "..", "y").Name, "_");
  EXPECT_EQ(SaveAttachment(dir_, "a\nb\x7F", "z").Name, "a_b_");
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"_", "_._escape.txt", "a_b_"}));
}

TEST_F(SaveAttachmentTest, SymbolicLinksAreNeverFollowed) {
  const std::string outside = MakeTempDir();
  const std::string target = outside + "/target.txt";
  WriteFile(target, "precious");
  fs::create_symlink(target, fs::path(dir_) / "a.txt");
  // A link to a file that holds the very bytes still counts as taken.
  fs::create_symlink(target, fs::path(dir_) / "same.txt");
  // A dangling link would let O_CREAT create its target if it were followed.
  fs::create_symlink(outside + "/created.txt", fs::path(dir_) / "dangling.txt");

  EXPECT_EQ(SaveAttachment(dir_, "a.txt", "new").Name, "a (2).txt");
  TSavedFile same = SaveAttachment(dir_, "same.txt", "precious");
  EXPECT_EQ(same.Name, "same (2).txt");
  EXPECT_FALSE(same.Reused);
  EXPECT_EQ(SaveAttachment(dir_, "dangling.txt", "new").Name, "dangling (2).txt");

  EXPECT_EQ(ReadFile(target), "precious");
  EXPECT_FALSE(fs::exists(outside + "/created.txt"));
  EXPECT_EQ(ReadFile(dir_ + "/a (2).txt"), "new");
  fs::remove_all(outside);
}

TEST_F(SaveAttachmentTest, OtherKindsOfEntryCountAsTaken) {
  fs::create_directory(fs::path(dir_) / "d.bin");
  ASSERT_EQ(::mkfifo((dir_ + "/p.bin").c_str(), 0600), 0);
  EXPECT_EQ(SaveAttachment(dir_, "d.bin", "").Name, "d (2).bin");
  EXPECT_EQ(SaveAttachment(dir_, "p.bin", "").Name, "p (2).bin");  // no blocking open
}

TEST_F(SaveAttachmentTest, OverlongNamesAreShortenedToFit) {
  const std::string longStem(300, 'n');
  TSavedFile f = SaveAttachment(dir_, longStem + ".pdf", "1");
  EXPECT_EQ(f.Name, std::string(251, 'n') + ".pdf");
  TSavedFile g = SaveAttachment(dir_, longStem + ".pdf", "2");
  EXPECT_EQ(g.Name, std::string(247, 'n') + " (2).pdf");
  // Multi-byte characters are not cut in half.
  std::string utf8;
  for (int i = 0; i < 100; ++i) utf8 += "\xC3\xA9";
  TSavedFile h = SaveAttachment(dir_, utf8 + "x.txt", "3");
  EXPECT_EQ(h.Name, utf8.substr(0, 250) + "x.txt");
  TSavedFile k = SaveAttachment(dir_, "a." + std::string(300, 'e'), "4");
  EXPECT_EQ(k.Name.size(), 255u);
  EXPECT_EQ(ReadFile(k.Path), "4");
}

TEST_F(SaveAttachmentTest, UnusableDirectoriesThrowNamingThePath) {
  WriteFile(dir_ + "/plain", "file");
  try {
    SaveAttachment(dir_ + "/plain", "a.txt", "x");
    ADD_FAILURE() << "no exception for a file in place of the directory";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(dir_ + "/plain"), std::string::npos) << e.what();
  }
  EXPECT_THROW(SaveAttachment(dir_ + "/plain/below", "a.txt", "x"), std::system_error);
  EXPECT_THROW(SaveAttachment("", "a.txt", "x"), std::system_error);
  EXPECT_FALSE(fs::exists("/a.txt") && ReadFile("/a.txt") == "x");
}

TEST_F(SaveAttachmentTest, ReadOnlyDirectoryThrows) {
  const std::string ro = dir_ + "/ro";
  fs::create_directory(ro);
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                          fs::perms::others_exec);
  fs::permissions(dir_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  if (::geteuid() != 0 && ::access(ro.c_str(), W_OK) == 0)
    GTEST_SKIP() << "permissions are not enforced for this user";
  // Root may write anywhere: the save runs in a child process as an ordinary user.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
          std::_Exit(2);
        try {
          SaveAttachment(ro, "a.txt", "x");
        } catch (const std::system_error& e) {
          if (std::string(e.what()).find(ro + "/a.txt") != std::string::npos) std::_Exit(0);
          std::fprintf(stderr, "%s\n", e.what());  // shown when the test fails
          std::_Exit(4);
        }
        std::_Exit(3);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::is_empty(ro));
}

TEST_F(SaveAttachmentTest, FailedWriteLeavesNoPartialFile) {
  // A file size limit makes the first write come back short and the next one fail.
  std::string what;
  bool threw = false;
  WithFileSizeLimit(4096, [&] {
    try {
      SaveAttachment(dir_, "big.bin", std::string(100000, 'x'));
    } catch (const std::system_error& e) {
      threw = true;
      what = e.what();
    }
  });

  EXPECT_TRUE(threw);
  EXPECT_NE(what.find(dir_ + "/big.bin"), std::string::npos) << what;
  EXPECT_TRUE(fs::is_empty(dir_)) << "partial file left behind";
  // Within the limit the same call works.
  EXPECT_EQ(ReadFile(SaveAttachment(dir_, "big.bin", "small").Path), "small");
}

TEST_F(SaveAttachmentTest, MissingDirectoryIsCreatedAlsoWhenItVanishesBetweenSaves) {
  const std::string downloads = dir_ + "/home/Downloads";
  ::umask(022);
  TAttachmentSaver saver(downloads);
  EXPECT_EQ(saver.Save("a.txt", "one").Path, downloads + "/a.txt");
  struct stat st {};
  ASSERT_EQ(::stat(downloads.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // the user's umask, nothing wider
  fs::remove_all(dir_ + "/home");
  // The saver remembered "a.txt" as taken; in the new directory it is free again.
  TSavedFile again = saver.Save("a.txt", "two");
  EXPECT_EQ(again.Name, "a.txt");
  EXPECT_FALSE(again.Reused);
  EXPECT_EQ(ReadFile(downloads + "/a.txt"), "two");
}

TEST_F(SaveAttachmentTest, ManyPartsOfOneNameEachGetTheNextNumberAndAreFoundAgain) {
  constexpr int kParts = 4000;
  auto bytesOf = [](int i) { return "part " + std::to_string(100000 + i) + "\n"; };
  {
    TAttachmentSaver saver(dir_);
    for (int i = 1; i <= kParts; ++i) {
      const TSavedFile f = saver.Save("same.txt", bytesOf(i));
      ASSERT_EQ(f.Name, i == 1 ? "same.txt" : "same (" + std::to_string(i) + ").txt");
      ASSERT_FALSE(f.Reused);
    }
    // Within the same load an earlier part's bytes are found under their own name.
    EXPECT_EQ(saver.Save("same.txt", bytesOf(1234)).Name, "same (1234).txt");
  }
  // A second load of the same message finds every file again and writes nothing new.
  TAttachmentSaver saver(dir_);
  for (int i = kParts; i >= 1; i -= 7) {
    const TSavedFile f = saver.Save("same.txt", bytesOf(i));
    ASSERT_TRUE(f.Reused) << i;
    ASSERT_EQ(f.Name, i == 1 ? "same.txt" : "same (" + std::to_string(i) + ").txt");
  }
  EXPECT_EQ(saver.Save("same.txt", "new").Name, "same (4001).txt");
  EXPECT_EQ(Listing(dir_).size(), static_cast<std::size_t>(kParts + 1));
}

TEST_F(SaveAttachmentTest, PartsOfOneNameAndSizeAreToldApartBySmallAndBigAlike) {
  // Small files are hashed as they are written, big ones only when such a part comes.
  for (const std::size_t size : {std::size_t{10}, std::size_t{100000}, std::size_t{2} << 20}) {
    const std::string dir = dir_ + "/" + std::to_string(size);
    auto bytes = [size](char c) { return std::string(size - 1, 'x') + c; };
    TAttachmentSaver saver(dir);
    EXPECT_EQ(saver.Save("p.bin", bytes('a')).Name, "p.bin") << size;
    EXPECT_EQ(saver.Save("p.bin", bytes('b')).Name, "p (2).bin") << size;
    const TSavedFile a = saver.Save("p.bin", bytes('a'));
    const TSavedFile b = saver.Save("p.bin", bytes('b'));
    EXPECT_TRUE(a.Reused && a.Name == "p.bin") << size << " " << a.Name;
    EXPECT_TRUE(b.Reused && b.Name == "p (2).bin") << size << " " << b.Name;
    const TSavedFile c = saver.Save("p.bin", bytes('c'));
    EXPECT_FALSE(c.Reused) << size;
    EXPECT_EQ(c.Name, "p (3).bin") << size;
    EXPECT_EQ(ReadFile(dir + "/p (2).bin"), bytes('b')) << size;
  }
}

TEST_F(SaveAttachmentTest, SaverSeesFilesThatAppearBehindItsBack) {
  TAttachmentSaver saver(dir_);
  EXPECT_EQ(saver.Save("r.txt", "one").Name, "r.txt");
  WriteFile(dir_ + "/r (2).txt", "someone else's");
  WriteFile(dir_ + "/r (3).txt", "three");
  EXPECT_EQ(saver.Save("r.txt", "two").Name, "r (4).txt");
  const TSavedFile three = saver.Save("r.txt", "three");
  EXPECT_EQ(three.Name, "r (3).txt");
  EXPECT_TRUE(three.Reused);
  // A file the saver wrote and the user then changed is not taken for the old bytes.
  WriteFile(dir_ + "/r.txt", "ONE");
  EXPECT_EQ(saver.Save("r.txt", "one").Name, "r (5).txt");
  EXPECT_EQ(ReadFile(dir_ + "/r (2).txt"), "someone else's");
}

TEST_F(SaveAttachmentTest, CancelledSaveLeavesNothing) {
  std::atomic<bool> cancel{true};
  TAttachmentSaver saver(dir_, &cancel);
  EXPECT_THROW(saver.Save("big.bin", std::string(10 << 20, 'x')), TSaveCancelled);
  EXPECT_TRUE(fs::is_empty(dir_));
  cancel = false;
  EXPECT_EQ(saver.Save("big.bin", "x").Name, "big.bin");
}

// Bytes that come in pieces go straight into a new file, and hand over to Save wherever
// a file of the name might hold them already.
TEST_F(SaveAttachmentTest, PiecesGoToAFreeNameAndLeaveNamesInUseToSave) {
  const std::vector<std::string> pieces = {std::string(300000, 'a'), "b",
                                           std::string(5 << 20, 'c')};
  std::string whole;
  for (const auto& p : pieces) whole += p;
  int fills = 0;
  const TAttachmentSaver::TPieceFill fill = [&](const TAttachmentSaver::TPieceWriter& write) {
    ++fills;
    for (const auto& p : pieces) write(p);
  };

  TAttachmentSaver saver(dir_);
  TSavedFile saved;
  ASSERT_TRUE(saver.SaveInPieces("big.bin", fill, saved));
  EXPECT_EQ(saved.Name, "big.bin");
  EXPECT_FALSE(saved.Reused);
  EXPECT_TRUE(ReadFile(saved.Path) == whole);
  // The saver now knows a file of that name: the same bytes must be found, not written again.
  EXPECT_FALSE(saver.SaveInPieces("big.bin", fill, saved));
  EXPECT_EQ(fills, 1);
  const TSavedFile again = saver.Save("big.bin", whole);
  EXPECT_TRUE(again.Reused && again.Name == "big.bin") << again.Name;
  // A name that another program took is not overwritten, and its file not read here.
  WriteFile(dir_ + "/other.bin", "theirs");
  EXPECT_FALSE(TAttachmentSaver(dir_).SaveInPieces("other.bin", fill, saved));
  EXPECT_EQ(fills, 1);
  EXPECT_EQ(ReadFile(dir_ + "/other.bin"), "theirs");
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"big.bin", "other.bin"}));
}

TEST_F(SaveAttachmentTest, PiecesThatCannotBeWrittenOrAreStoppedLeaveNoFile) {
  // A failed write: the fill still runs to its end, then the error comes.
  std::size_t handed = 0;
  std::string what;
  WithFileSizeLimit(4096, [&] {
    try {
      TSavedFile saved;
      TAttachmentSaver(dir_).SaveInPieces(
          "big.bin",
          [&](const TAttachmentSaver::TPieceWriter& write) {
            for (int i = 0; i < 10; ++i, handed += 3000) write(std::string(3000, 'x'));
          },
          saved);
    } catch (const std::system_error& e) {
      what = e.what();
    }
  });
  EXPECT_NE(what.find(dir_ + "/big.bin"), std::string::npos) << what;
  EXPECT_EQ(handed, 30000u);
  EXPECT_TRUE(fs::is_empty(dir_)) << "partial file left behind";

  // A fill that throws: its exception comes through, and its file goes.
  TSavedFile saved;
  EXPECT_THROW(TAttachmentSaver(dir_).SaveInPieces(
                   "big.bin",
                   [](const TAttachmentSaver::TPieceWriter& write) {
                     write("begun");
                     throw std::runtime_error("decoder failed");
                   },
                   saved),
               std::runtime_error);
  EXPECT_TRUE(fs::is_empty(dir_));

  // A cancel stops the fill at its next piece.
  std::atomic<bool> cancel{false};
  int after = 0;
  EXPECT_THROW(TAttachmentSaver(dir_, &cancel).SaveInPieces(
                   "big.bin",
                   [&](const TAttachmentSaver::TPieceWriter& write) {
                     write("one");
                     cancel = true;
                     write("two");
                     ++after;
                   },
                   saved),
               TSaveCancelled);
  EXPECT_EQ(after, 0);
  EXPECT_TRUE(fs::is_empty(dir_));
}
