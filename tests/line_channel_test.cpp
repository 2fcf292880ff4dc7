/*
 * Drives a line channel from one thread, closing one end or the other, to pin what later sends and
 * receives answer.
 */
#include "line_channel.h"

#include <gtest/gtest.h>

namespace harvoke::line_channel {
namespace {

using Kind = LineChannel::Received::Kind;
constexpr std::chrono::milliseconds kNoWait{0};

TEST(LineChannel, HandsLinesOverInOrderThenReportsTheEnd) {
  LineChannel lines;
  EXPECT_EQ(lines.receive(kNoWait).kind, Kind::TimedOut);
  EXPECT_TRUE(lines.send("one"));
  EXPECT_TRUE(lines.send("two"));
  lines.close_sending();

  for (const char* expected : {"one", "two"}) {
    const auto next = lines.receive(kNoWait);
    EXPECT_EQ(next.kind, Kind::Line);
    EXPECT_EQ(next.line, expected);
  }
  // The ten seconds are only an upper bound: a closed and drained channel must answer Closed at
  // once, where a wait that ran out would answer TimedOut.
  EXPECT_EQ(lines.receive(std::chrono::seconds(10)).kind, Kind::Closed);
}

TEST(LineChannel, DropsLinesOnceTheReaderHasLeft) {
  LineChannel lines;
  EXPECT_TRUE(lines.send("kept until the reader leaves"));
  lines.close_receiving();
  EXPECT_FALSE(lines.send("dropped"));
  lines.close_sending();
  EXPECT_EQ(lines.receive(kNoWait).kind, Kind::Closed);
}

}  // namespace
}  // namespace harvoke::line_channel
