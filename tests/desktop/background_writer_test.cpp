// The background writer: each request as the files show it, every failure of
// a replacement answered with the old file kept, and the thread's output the
// same bytes as the requests performed directly. The thread tests run in
// the ThreadSanitizer tree too (CTest label "thread").
#include "desktop/background_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf8_file.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace {

std::string contents(const std::string& path) {
  std::string text;
  return readFile(path, text) ? text : "<missing>";
}

TEST(BackgroundWriterRequests, AppendRotatesOnlyAboveTheLimit) {
  ScratchDir dir;
  const std::string f = dir.File("log");
  ASSERT_TRUE(writeFile(f, std::string(10, 'a')));
  ASSERT_TRUE(writeFile(f + ".1", "older"));
  EXPECT_EQ(performWriteRequest({WRITE_Append, f, "b", 10}), OK);
  EXPECT_EQ(contents(f), std::string(10, 'a') + "b");
  EXPECT_EQ(contents(f + ".1"), "older");
  EXPECT_EQ(performWriteRequest({WRITE_Append, f, "c", 10}), OK);
  EXPECT_EQ(contents(f), "c");
  EXPECT_EQ(contents(f + ".1"), std::string(10, 'a') + "b");
}

TEST(BackgroundWriterRequests, DeleteOfAMissingFileIsAnError) {
  ScratchDir dir;
  EXPECT_NE(performWriteRequest({WRITE_Delete, dir.File("none"), "", 0}), OK);
  EXPECT_NE(performWriteRequest({WRITE_Append, dir.File("no/such/dir"), "x", 0}), OK);
}

#ifdef VORQ_FAULT_INJECTION
// Every write, flush, close and rename of a replacement, failed one at a
// time: the failure is answered, the old file is untouched and no ".tmp" is
// left (a full disk never replaces a good file with a short one).
TEST(BackgroundWriterRequests, EveryFailedStepOfAReplacementKeepsTheOldFile) {
  ScratchDir dir;
  const std::string f = dir.File("settings");
  const WriteRequest request{WRITE_Replace, f, std::string(200000, 'n'), 0};
  struct Step {
    faultseam::Kind kind;
    faultseam::Failure failure;
  };
  const Step steps[] = {{faultseam::Kind::Open, faultseam::Failure::IoError},
                        {faultseam::Kind::Write, faultseam::Failure::ShortWrite},
                        {faultseam::Kind::Write, faultseam::Failure::NoSpace},
                        {faultseam::Kind::Flush, faultseam::Failure::NoSpace},
                        {faultseam::Kind::Close, faultseam::Failure::IoError},
                        {faultseam::Kind::Rename, faultseam::Failure::IoError}};
  faultseam::disarm();
  ASSERT_TRUE(writeFile(f, "old"));
  ASSERT_EQ(performWriteRequest(request), OK);
  int tried = 0;
  for (const Step& step : steps) {
    faultseam::disarm();
    ASSERT_TRUE(writeFile(f, "old"));
    ASSERT_EQ(performWriteRequest(request), OK);
    const int n = faultseam::calls(step.kind);
    for (int i = 1; i <= n; ++i) {
      ASSERT_TRUE(writeFile(f, "old"));
      faultseam::arm(step.kind, i, step.failure);
      EXPECT_NE(performWriteRequest(request), OK) << int(step.kind) << " call " << i;
      faultseam::disarm();
      EXPECT_EQ(contents(f), "old");
      EXPECT_EQ(dir.Files(), std::vector<std::string>{"settings"});
      ++tried;
    }
  }
  EXPECT_GE(tried, 5);
}

TEST(BackgroundWriterRequests, AFailedAppendIsAnswered) {
  ScratchDir dir;
  const std::string f = dir.File("log");
  for (const auto kind : {faultseam::Kind::Write, faultseam::Kind::Close}) {
    faultseam::arm(kind, 1, faultseam::Failure::NoSpace);
    EXPECT_NE(performWriteRequest({WRITE_Append, f, "text", 0}), OK);
    faultseam::disarm();
  }
}
#endif

// A mix of requests from the interpreter's side while the thread serves:
// the files end as the same requests performed directly leave them.
TEST(BackgroundWriterThread, SameBytesAsDirectWrites) {
  ScratchDir threaded, direct;
  std::vector<WriteRequest> requests;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "f" + std::to_string(i % 4);
    const std::string text = "request " + std::to_string(i) + std::string(i % 37, '.') + "\n";
    switch (i % 9) {
      case 0: requests.push_back({WRITE_Replace, name, text, 0}); break;
      case 5: requests.push_back({WRITE_Delete, name, "", 0}); break;
      default: requests.push_back({WRITE_Append, name, text, 400});
    }
  }
  BackgroundWriter writer;
  for (const WriteRequest& r : requests) {
    WriteRequest a = r, b = r;
    a.path = threaded.File(r.path);
    b.path = direct.File(r.path);
    ASSERT_TRUE(writer.Queue(a));
    performWriteRequest(b);
  }
  ASSERT_TRUE(writer.WaitDrained(60000));
  ASSERT_EQ(threaded.Files(), direct.Files());
  for (const std::string& name : direct.Files())
    EXPECT_EQ(contents(threaded.File(name)), contents(direct.File(name))) << name;
  EXPECT_TRUE(writer.WaitDrained(0));
}

TEST(BackgroundWriterThread, AFailedRequestIsRecordedAndLaterOnesStillRun) {
  ScratchDir dir;
  BackgroundWriter writer;
  EXPECT_EQ(writer.LastFailure(), OK);
  ASSERT_TRUE(writer.Queue({WRITE_Replace, dir.File("missing/dir/file"), "x", 0}));
  ASSERT_TRUE(writer.Queue({WRITE_Append, dir.File("after"), "y", 0}));
  ASSERT_TRUE(writer.WaitDrained(60000));
  EXPECT_EQ(writer.LastFailure(), ERROR_FileOpen);
  EXPECT_EQ(contents(dir.File("after")), "y");
}

// The destructor serves what is still queued before it joins.
TEST(BackgroundWriterThread, NothingQueuedIsLostAtTheEnd) {
  ScratchDir dir;
  {
    BackgroundWriter writer;
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(writer.Queue({WRITE_Append, dir.File("end"), "z", 0}));
  }
  EXPECT_EQ(contents(dir.File("end")), std::string(100, 'z'));
}

}  // namespace
