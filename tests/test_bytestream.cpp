/*
 * Takes one TByteStream through writing, seeking, clearing and assigning; the steps share that
 * stream, so their order matters.
 */
#include "util/bytestream.h"

#include <gtest/gtest.h>

using korvel::TByteStream;

TEST(ByteStream, WritesAtItsPositionAndClearsToEmpty) {
  TByteStream s;
  s.Write("hello");
  EXPECT_EQ(s.Position(), 5u);
  s.SetPosition(1);
  s.Write("EY");  // overwrites in place
  EXPECT_EQ(s.Data(), "hEYlo");
  s.SetPosition(4);
  // From position 4, "world" replaces the "o" and adds four bytes: 5 + 4 = 9.
  s.Write("world");  // overwrites, then grows
  EXPECT_EQ(s.Data(), "hEYlworld");
  EXPECT_EQ(s.Size(), 9u);
  s.SetPosition(100);  // clamped to the end
  EXPECT_EQ(s.Position(), 9u);
  EXPECT_EQ(s.Rest(), "");
  s.SetPosition(0);
  EXPECT_EQ(s.Rest(), "hEYlworld");
  s.Clear();
  EXPECT_EQ(s.Size(), 0u);
  EXPECT_EQ(s.Position(), 0u);
  // Assign leaves the position at the end of the new content, not at its start.
  s.Assign(std::string("abc"));
  EXPECT_EQ(s.Position(), 3u);
  EXPECT_EQ(s.Data(), "abc");
}
