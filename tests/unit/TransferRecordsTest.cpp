#include "TransferRecords.h"

#include <malloc.h>

#include <set>
#include <string>
#include <vector>

#include "BaseTransferTask.h"
#include "DisplayText.h"
#include "UnitTest.h"

namespace kova::ctlserver {
namespace {

using Cancel = TransferRecords::Cancel;

/// Records its notifications: "+N", "N PHASE TRANSFERRED/SIZE" and "-N".
class Listener : public TransferObserver {
 public:
  void transferAdded(const TransferRecord& record) override {
    told.push_back("+" + std::to_string(record.number));
  }
  void transferChanged(const TransferRecord& record, TransferChange change) override {
    const char* const kinds[] = {"", "phase ", "end "};
    told.push_back(std::to_string(record.number) + " " + kinds[static_cast<int>(change)] +
                   phaseName(record.phase) + " " + std::to_string(record.transferred) + "/" +
                   std::to_string(record.size));
  }
  void transferRemoved(std::uint64_t number) override {
    told.push_back("-" + std::to_string(number));
  }
  std::vector<std::string> take() { return std::exchange(told, {}); }

  std::vector<std::string> told;
};

class RecordingCanceller : public TransferCanceller {
 public:
  bool cancelTransfer(std::uint64_t number) override {
    asked.push_back(number);
    return result;
  }
  std::vector<std::uint64_t> asked;
  bool result = true;
};

class TransferRecordsTest : public testing::Test {
 protected:
  void SetUp() override {
    fakes::reset();
    records_.observe(&listener_);
  }

  std::uint64_t begin(const std::string& uri = "https://host/file") {
    TransferRecord facts;
    facts.requestId = 7;
    facts.requester = "client.a";
    facts.kind = "logo";
    facts.direction = "down";
    facts.uri = uri;
    return records_.begin(facts);
  }

  Listener listener_;
  TransferRecords records_;
};

TEST_F(TransferRecordsTest, PhasesAreReportedAtOnceAndOnlyForward) {
  begin();
  records_.enter(1, TransferPhase::Transferring);
  records_.enter(1, TransferPhase::Transferring);
  records_.enter(1, TransferPhase::Preparing);
  records_.enter(1, TransferPhase::Finalising);
  records_.enter(1, TransferPhase::Ended);
  platform().nowMs += 2500;
  records_.end(1, "OK", "it worked", 200);
  EXPECT_THAT(listener_.told, ElementsAre("+1", "1 phase transferring 0/0",
                                          "1 phase finalising 0/0", "1 end ended 0/0"));
  const TransferRecord& record = *records_.find(1);
  EXPECT_EQ(record.outcome, "OK");
  EXPECT_EQ(record.reason, "It worked.");
  EXPECT_EQ(record.httpStatus, 200);
  EXPECT_GT(record.ended, record.started);
}

TEST_F(TransferRecordsTest, EndedRecordDoesNotChange) {
  begin();
  records_.end(1, "REFUSED", "one");
  records_.end(1, "OK", "two");
  records_.enter(1, TransferPhase::Transferring);
  records_.progress(1, 5, 9);
  records_.setFile(1, "/tmp/x");
  records_.flush();
  const TransferRecord& record = *records_.find(1);
  EXPECT_EQ(record.outcome, "REFUSED");
  EXPECT_EQ(record.reason, "One.");
  EXPECT_EQ(record.file, "");
  EXPECT_EQ(record.transferred, 0U);
  EXPECT_THAT(listener_.told, ElementsAre("+1", "1 end ended 0/0"));
}

TEST_F(TransferRecordsTest, UnknownNumberIsIgnored) {
  for (const std::uint64_t number : {0U, 1U, 99U}) {
    records_.end(number, "OK", "");
    records_.enter(number, TransferPhase::Transferring);
    records_.progress(number, 1, 2);
    records_.setFile(number, "/tmp/x");
    EXPECT_EQ(records_.find(number), nullptr);
    EXPECT_EQ(records_.cancel(number), Cancel::Unknown);
  }
  records_.flush();
  EXPECT_THAT(listener_.told, IsEmpty());
  EXPECT_THAT(records_.numbers(), IsEmpty());
}

TEST_F(TransferRecordsTest, ProgressIsReportedFiveTimesPerSecond) {
  begin();
  records_.enter(1, TransferPhase::Transferring);
  listener_.told.clear();
  unsigned told = 0;
  for (unsigned pass = 1; pass <= 100; ++pass) {  // of 10 ms each
    platform().nowMs += 10;
    records_.progress(1, pass, 1000);
    records_.progress(1, pass * 10, 1000);
    records_.flush();
    told += static_cast<unsigned>(listener_.take().size());
  }
  EXPECT_EQ(told, 5U);
}

TEST_F(TransferRecordsTest, LastProgressBeforePauseIsReported) {
  begin();
  records_.enter(1, TransferPhase::Transferring);
  listener_.told.clear();
  records_.progress(1, 10, 0);
  records_.flush();
  platform().nowMs += 199;
  records_.flush();
  EXPECT_THAT(listener_.told, IsEmpty());
  platform().nowMs += 1;
  records_.flush();
  records_.flush();
  platform().nowMs += 1000;
  records_.flush();
  EXPECT_THAT(listener_.told, ElementsAre("1 transferring 10/0"));
}

TEST_F(TransferRecordsTest, PhaseReportsHeldProgressAndDelaysNext) {
  begin();
  records_.progress(1, 0, 50);
  records_.enter(1, TransferPhase::Transferring);
  platform().nowMs += 199;
  records_.progress(1, 20, 50);
  records_.flush();
  records_.end(1, "OK", "");
  platform().nowMs += 500;
  records_.flush();
  EXPECT_THAT(listener_.told, ElementsAre("+1", "1 phase transferring 0/50", "1 end ended 20/50"));
}

TEST_F(TransferRecordsTest, ThousandRunningAreLimitedEachByItself) {
  for (unsigned i = 0; i < 1000; ++i) {
    begin();
  }
  listener_.told.clear();
  platform().nowMs += 200;
  for (std::uint64_t number = 1; number <= 1000; ++number) {
    records_.progress(number, number, 0);
  }
  records_.flush();
  records_.flush();
  const std::set<std::string> told(listener_.told.begin(), listener_.told.end());
  EXPECT_EQ(listener_.told.size(), 1000U);
  EXPECT_EQ(told.size(), 1000U);
}

TEST_F(TransferRecordsTest, LastThirtyTwoEndedStay) {
  begin();  // runs on
  for (unsigned i = 0; i < 40; ++i) {
    records_.end(begin(), "OK", "");
  }
  std::vector<std::uint64_t> expected = {1};
  for (std::uint64_t number = 10; number <= 41; ++number) {
    expected.push_back(number);
  }
  EXPECT_EQ(records_.numbers(), expected);
  EXPECT_EQ(records_.find(9), nullptr);
  EXPECT_EQ(std::count(listener_.told.begin(), listener_.told.end(), "-9"), 1);
  EXPECT_EQ(std::count(listener_.told.begin(), listener_.told.end(), "-10"), 0);
}

TEST_F(TransferRecordsTest, OldestEndGoesFirst) {
  for (unsigned i = 0; i < 33; ++i) {
    begin();
  }
  for (std::uint64_t number = 33; number >= 2; --number) {
    records_.end(number, "OK", "");
  }
  listener_.told.clear();
  records_.end(1, "OK", "");
  EXPECT_THAT(listener_.told, ElementsAre("1 end ended 0/0", "-33"));
  EXPECT_NE(records_.find(1), nullptr);
  EXPECT_EQ(records_.numbers().size(), 32U);
}

TEST_F(TransferRecordsTest, FloodOfRefusedRequestsKeepsNumbersAndBounds) {
  for (unsigned i = 0; i < 2'000; ++i) {
    records_.end(begin(std::string(5000, 'x')), "REFUSED", std::string(2000, 'y'));
    listener_.told.clear();
  }
  EXPECT_EQ(records_.numbers().size(), TransferRecords::kMaxEnded);
  EXPECT_EQ(records_.numbers().back(), 2'000U);
  const TransferRecord& record = *records_.find(2'000);
  EXPECT_LE(record.uri.capacity(), 2 * TransferRecord::kMaxUriBytes);
  EXPECT_LE(record.reason.capacity(), 2 * TransferRecord::kMaxReasonBytes);
}

TEST_F(TransferRecordsTest, TextsAreBoundedAndUtf8) {
  TransferRecord facts;
  facts.requester = std::string(300, 'r') + "\xFF";
  facts.uri = "http://u:p@host/" + std::string(5000, 'u');
  facts.file = "/tmp/\x1b[2J\n\xC3" + std::string(600, 'f');
  const std::uint64_t number = records_.begin(facts);
  records_.end(number, "REFUSED", "caf\xE9 \x07" + std::string(600, 'z'));
  const TransferRecord& record = *records_.find(number);
  EXPECT_EQ(record.requester, std::string(252, 'r') + "...");
  EXPECT_EQ(record.uri, "http://host/" + std::string(4081, 'u') + "...");
  EXPECT_EQ(record.file, "/tmp/[2J \xEF\xBF\xBD" + std::string(497, 'f') + "...");
  EXPECT_EQ(record.reason, "Caf\xEF\xBF\xBD " + std::string(502, 'z') + "...");
}

TEST_F(TransferRecordsTest, ReasonHoldsNoCredentials) {
  const std::uint64_t number = begin("https://user:secret@host/x");
  records_.end(number, "TRANSFER_FAILED",
               "no route to user:secret@host, moved to https://me:hidden@other/y");
  EXPECT_EQ(records_.find(number)->uri, "https://host/x");
  EXPECT_EQ(records_.find(number)->reason, "No route to host, moved to https://other/y.");
}

// The URIs of 64 records hold 64 MiB of user information.
TEST_F(TransferRecordsTest, LongUserInfoIsNotKept) {
  const std::string uri = "http://" + std::string(std::size_t{1024} * 1024, 'u') + "@host/x";
  const auto used = [] { return mallinfo2().uordblks + mallinfo2().hblkhd; };
  const std::size_t before = used();
  for (int i = 0; i < 64; ++i) {
    begin(uri);
  }
  EXPECT_LT(used() - before, std::size_t{1024} * 1024);
  records_.end(1, "TRANSFER_FAILED", "no route to " + std::string(200, 'u') + "@host");
  EXPECT_EQ(records_.find(1)->uri, "http://host/x");
}

TEST_F(TransferRecordsTest, ReasonOfTaskIsCut) {
  class Task : public BaseTransferTask {
   public:
    using BaseTransferTask::conclude;
  } task;
  task.conclude("OK", std::string(kMaxCauseBytes, 'x'));
  EXPECT_EQ(task.reasonOfRun().size(), kMaxCauseBytes);
  task.conclude("OK", std::string(kMaxCauseBytes + 1, 'x'));
  EXPECT_EQ(task.reasonOfRun().size(), kMaxCauseBytes);
}

TEST_F(TransferRecordsTest, HttpStatusOutsideSixteenBitsIsHeld) {
  records_.end(begin(), "OK", "", -1);
  records_.end(begin(), "OK", "", 70'000);
  EXPECT_EQ(records_.find(1)->httpStatus, 0);
  EXPECT_EQ(records_.find(2)->httpStatus, 65535);
}

TEST_F(TransferRecordsTest, CancelAsksUnlessInstallationHasBegun) {
  RecordingCanceller canceller;
  for (int i = 0; i < 4; ++i) {
    begin();
  }
  EXPECT_EQ(records_.cancel(1), Cancel::Finalising) << "there is no canceller";
  records_.setCanceller(&canceller);
  records_.enter(2, TransferPhase::Transferring);
  records_.enter(3, TransferPhase::Finalising);
  records_.end(4, "OK", "");
  EXPECT_EQ(records_.cancel(1), Cancel::Done);
  EXPECT_EQ(records_.cancel(2), Cancel::Done);
  EXPECT_EQ(records_.cancel(3), Cancel::Finalising);
  EXPECT_EQ(records_.cancel(4), Cancel::Ended);
  EXPECT_EQ(records_.cancel(5), Cancel::Unknown);
  canceller.result = false;
  EXPECT_EQ(records_.cancel(2), Cancel::Finalising);
  EXPECT_THAT(canceller.asked, ElementsAre(1, 2, 2));
}

TEST_F(TransferRecordsTest, WithoutObserverRecordsAreKept) {
  records_.observe(nullptr);
  for (unsigned i = 0; i < 40; ++i) {
    const std::uint64_t number = begin();
    records_.progress(number, 1, 2);
    records_.enter(number, TransferPhase::Transferring);
    records_.end(number, "OK", "");
  }
  records_.flush();
  EXPECT_EQ(records_.numbers().size(), 32U);
  EXPECT_THAT(listener_.told, IsEmpty());
}

}  // namespace
}  // namespace kova::ctlserver
