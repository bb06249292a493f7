// Loads run off the window's thread: the window keeps turning its event loop, shows
// progress on long loads, and a new load or closing the window stops the one in flight
// without leaving a half-written file behind.
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <semaphore>

#include "apptest.h"

using apptest::FilesIn;
using apptest::FormTest;
using apptest::WaitForIdle;
using apptest::WriteFile;

namespace {

constexpr int kBigParts = 6;
constexpr qsizetype kBigPartBytes = 6 << 20;

QByteArray BigPartBytes(int i) { return QByteArray(kBigPartBytes, static_cast<char>('a' + i)); }

// About 50 MB of base64 attachments, big.0.bin ... big.5.bin.
QByteArray BigMessage() {
  QByteArray text = "Subject: big\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                    "--b\r\nContent-Type: text/plain\r\n\r\nbig body\r\n";
  for (int i = 0; i < kBigParts; ++i) {
    text += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
            "filename=big." + QByteArray::number(i) + ".bin\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray b64 = BigPartBytes(i).toBase64();
    for (qsizetype k = 0; k < b64.size(); k += 76) text += b64.mid(k, 76) + "\r\n";
  }
  return text + "--b--\r\n";
}

// Every file of the big message in dir holds all of its bytes, and only those.
void ExpectNoPartialFile(const QString& dir) {
  for (const QString& name : FilesIn(dir)) {
    SCOPED_TRACE(name.toStdString());
    if (!name.startsWith(QStringLiteral("big."))) continue;
    QFile file(dir + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes.size(), kBigPartBytes);
    EXPECT_TRUE(bytes == BigPartBytes(name.section(QLatin1Char('.'), 1, 1).toInt()));
  }
}

class BackgroundTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    big = scratch.filePath(QStringLiteral("big.eml"));
    WriteFile(big, BigMessage());
    small = scratch.filePath(QStringLiteral("small.eml"));
    WriteFile(small, "Subject: small\r\n\r\nsmall body\r\n");
  }
  QString big, small;
};

// Holds a load on its own thread once it has saved its first file, until released.
class HoldAfterFirstFile {
 public:
  explicit HoldAfterFirstFile(korvel::TForm1& form) : state_(std::make_shared<State>()) {
    form.Loader->FileSaved = [state = state_](const QString&) {
      if (state->seen.exchange(true)) return;
      state->saved.release();
      state->go.acquire();
    };
  }
  ~HoldAfterFirstFile() { Release(); }
  bool WaitForFirstFile() { return state_->saved.try_acquire_for(std::chrono::minutes(2)); }
  void Release() {
    if (!state_->released.exchange(true)) state_->go.release();
  }

 private:
  // Shared with the load, which may outlive this when a test stops early.
  struct State {
    std::atomic<bool> seen{false}, released{false};
    std::binary_semaphore saved{0}, go{0};
  };
  std::shared_ptr<State> state_;
};

TEST_F(BackgroundTest, WindowTurnsItsEventLoopAndShowsProgressWhileLoading) {
  form->show();
  int turns = 0;
  bool barSeen = false;
  QTimer tick;
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (!form->Loading()) return;
    ++turns;
    barSeen = barSeen || form->LoadProgress->isVisible();
  });
  tick.start();
  QElapsedTimer clock;
  clock.start();
  form->OpenFile(big);
  EXPECT_TRUE(form->Loading());  // the call returns before the work is done
  ASSERT_TRUE(WaitForIdle(form.get()));
  const qint64 took = clock.elapsed();
  EXPECT_GT(turns, 0);
  if (took > 1000) {
    EXPECT_TRUE(barSeen) << "a " << took << " ms load showed no progress";
  }
  EXPECT_FALSE(form->LoadProgress->isVisible());
  EXPECT_EQ(form->LabeledEdit3->text(), QStringLiteral("big"));
  EXPECT_EQ(FilesIn(Dir()).size(), kBigParts);
  ExpectNoPartialFile(Dir());
  EXPECT_EQ(LogLines().size(), 1 + kBigParts);
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(BackgroundTest, NewLoadCancelsTheOneInFlight) {
  // The load is held once its first file is saved, until the user has picked another
  // message: however fast the machine, the old load still has files to go.
  HoldAfterFirstFile hold(*form);
  form->OpenFile(big);
  ASSERT_TRUE(hold.WaitForFirstFile());
  form->OpenFile(small);
  hold.Release();
  ASSERT_TRUE(WaitForIdle(form.get()));
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  // Only the new message shows; the old one stopped after the file it was at.
  EXPECT_EQ(form->LabeledEdit3->text(), QStringLiteral("small"));
  EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("small body\n"));
  EXPECT_EQ(FilesIn(Dir()), QStringList{QStringLiteral("big.0.bin")});
  ExpectNoPartialFile(Dir());
  EXPECT_TRUE(LogLines().endsWith(QDir::toNativeSeparators(small)));
}

TEST_F(BackgroundTest, ClosingTheWindowStopsTheLoadAndLeavesNoPartialFile) {
  form->show();
  HoldAfterFirstFile hold(*form);
  form->OpenFile(big);
  ASSERT_TRUE(hold.WaitForFirstFile());
  form->close();
  hold.Release();
  form.reset();
  EXPECT_EQ(FilesIn(Dir()), QStringList{QStringLiteral("big.0.bin")});
  ExpectNoPartialFile(Dir());
}

}  // namespace
