// A hostile message nested 100,000 levels deep parses, decodes and is destroyed
// without running out of stack, and gives the whole tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mime/mimemess.h"
#include "mime/partwalk.h"

namespace korvel {
namespace {

constexpr int kDepth = 100000;

enum class TNesting { Multipart, Message, Alternating };

std::string Boundary(int level) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "b%06d", level);  // fixed width: no boundary prefixes another
  return buf;
}

bool IsMultipartLevel(TNesting kind, int level) {
  return kind == TNesting::Multipart || (kind == TNesting::Alternating && level % 2 == 0);
}

// Levels 0 .. depth-1 are containers; the text part at level depth carries the body.
std::string DeepMessage(TNesting kind, int depth) {
  std::string text = "From: deep@example.org\r\nSubject: deep\r\n";
  for (int level = 0; level < depth; ++level) {
    if (IsMultipartLevel(kind, level)) {
      const std::string b = Boundary(level);
      text += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n";
    } else {
      text += "Content-Type: message/rfc822\r\n\r\n";
    }
  }
  text += "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
          "ZGVlcCBib2R5\r\n";
  for (int level = depth - 1; level >= 0; --level)
    if (IsMultipartLevel(kind, level)) text += "--" + Boundary(level) + "--\r\n";
  return text;
}

// Follows the first sub-part down to the bottom, checking every level on the way.
const TMimePart* Innermost(const TMimePart& root, TNesting kind, int depth) {
  const TMimePart* part = &root;
  for (int level = 0; level < depth; ++level) {
    const bool multipart = IsMultipartLevel(kind, level);
    if (part->PrimaryKind != (multipart ? pkMultipart : pkMessage) ||
        part->NestingLevel != level || part->SubPartCount() != 1) {
      ADD_FAILURE() << "level " << level << ": kind " << int(part->PrimaryKind) << ", nesting "
                    << part->NestingLevel << ", " << part->SubPartCount() << " sub-parts";
      return nullptr;
    }
    if (multipart && part->BoundaryValue != Boundary(level)) {
      ADD_FAILURE() << "level " << level << ": boundary " << part->BoundaryValue;
      return nullptr;
    }
    part = part->SubPart(0);
  }
  return part;
}

// Decodes every leaf of the tree without recursion; returns the number of parts.
std::size_t DecodeAll(TMimePart& root) {
  std::size_t count = 0;
  TPartWalk walk(&root);
  while (walk.Next()) {
    // A container's body is its whole content (a message part decodes to the entire
    // encapsulated message); the leaves are what a reader decodes.
    if (walk.Part()->SubPartCount() == 0) walk.Part()->DecodeBody();
    ++count;
  }
  return count;
}

class DeepNesting : public ::testing::TestWithParam<TNesting> {};

TEST_P(DeepNesting, ParsesDecodesAndTearsDownTheWholeTree) {
  auto mess = std::make_unique<TMimeMess>();
  mess->SourceLines.LoadFromText(DeepMessage(GetParam(), kDepth));
  mess->ParseMessage();
  EXPECT_EQ(mess->HeaderInfo->SubjectText, "deep");

  const TMimePart* bottom = Innermost(*mess->RootPart, GetParam(), kDepth);
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(bottom->NestingLevel, kDepth);
  EXPECT_EQ(bottom->PrimaryKind, pkText);
  EXPECT_EQ(bottom->TransferKind, tkBase64);
  EXPECT_EQ(bottom->SubPartCount(), 0);

  EXPECT_EQ(DecodeAll(*mess->RootPart), static_cast<std::size_t>(kDepth) + 1);
  EXPECT_EQ(bottom->DecodedBody.Data(), "deep body");

  // Parsing again releases the old tree first.
  mess->ParseMessage();
  bottom = Innermost(*mess->RootPart, GetParam(), kDepth);
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(bottom->BodyLines.Count(), 1u);

  mess.reset();
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeepNesting,
                         ::testing::Values(TNesting::Multipart, TNesting::Message,
                                           TNesting::Alternating),
                         [](const auto& info) {
                           switch (info.param) {
                             case TNesting::Multipart: return std::string("Multipart");
                             case TNesting::Message: return std::string("Message");
                             default: return std::string("Alternating");
                           }
                         });

TEST(DeepNesting, ALoneDeepPartIsReleasedWithoutRecursion) {
  // Built by hand, without decomposition: only the teardown is exercised.
  auto root = std::make_unique<TMimePart>();
  TMimePart* part = root.get();
  for (int i = 0; i < kDepth; ++i) {
    part = part->NewSubPart();
    part->NewSubPart();  // and a leaf beside the chain at every level
  }
  EXPECT_EQ(part->NestingLevel, kDepth);
  root->FreeSubParts();
  EXPECT_EQ(root->SubPartCount(), 0);
  for (int i = 0; i < kDepth; ++i) root->NewSubPart();
  part = root->SubPart(kDepth - 1);
  for (int i = 0; i < kDepth; ++i) part = part->NewSubPart();
  root.reset();
}

}  // namespace
}  // namespace korvel
