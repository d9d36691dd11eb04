#include "TransferObjects.h"

#include "TransferStatus.h"
#include "UnitTest.h"
#include "kova/ipc/Ipc.h"

namespace kova::ctlserver {
namespace {

using fakes::Signal;
using ipc::PropertyValue;
using testing::Key;
using testing::Pair;
using testing::UnorderedElementsAre;

class Canceller : public TransferCanceller {
 public:
  explicit Canceller(TransferRecords& records) : records_(records) {}
  bool cancelTransfer(std::uint64_t number) override {
    records_.end(number, "CANCELLED", "somebody asked for it");
    return true;
  }

 private:
  TransferRecords& records_;
};

class TransferObjectsTest : public testing::Test {
 protected:
  void SetUp() override {
    fakes::reset();
    objects_ = std::make_unique<TransferObjects>(records_, ipc_.objects());
    records_.setCanceller(&canceller_);
  }

  std::uint64_t begin(const std::string& uri = "http://server/logo") {
    TransferRecord facts;
    facts.requestId = 42;
    facts.requester = "client.one";
    facts.kind = "logo";
    facts.direction = "down";
    facts.uri = uri;
    return records_.begin(facts);
  }
  static std::vector<Signal> takeSignals() { return std::exchange(platform().bus.signals, {}); }

  ipc::Ipc ipc_;
  TransferRecords records_;
  Canceller canceller_{records_};
  std::unique_ptr<TransferObjects> objects_;
};

TEST_F(TransferObjectsTest, FolderAndInterfaceArePublished) {
  ASSERT_THAT(platform().bus.published, SizeIs(1));
  const auto& published = platform().bus.published.front();
  EXPECT_EQ(published.folder, "transfers");
  EXPECT_STREQ(published.interface.name, "kova.Transfer1");
  ASSERT_THAT(published.interface.methods, SizeIs(1));
  EXPECT_STREQ(published.interface.methods.front(), "Cancel");
  std::vector<std::string> constant;
  for (const auto& property : published.interface.properties) {
    if (!property.changes) {
      constant.emplace_back(property.name);
    }
  }
  EXPECT_THAT(constant,
              ElementsAre("RequestId", "Requester", "Kind", "Direction", "Uri", "Started"));
}

TEST_F(TransferObjectsTest, ArrivalCarriesEveryProperty) {
  platform().nowMs = 5'000;
  const auto number = begin("http://user:secret@server/logo");
  const auto signals = takeSignals();
  ASSERT_THAT(signals, SizeIs(1));
  EXPECT_EQ(signals[0].what, "added");
  EXPECT_EQ(signals[0].number, number);
  EXPECT_THAT(signals[0].values,
              UnorderedElementsAre(Pair("RequestId", PropertyValue(std::uint64_t{42})),
                                   Pair("Requester", PropertyValue(std::string("client.one"))),
                                   Pair("Kind", PropertyValue(std::string("logo"))),
                                   Pair("Direction", PropertyValue(std::string("down"))),
                                   Pair("Uri", PropertyValue(std::string("http://server/logo"))),
                                   Pair("File", PropertyValue(std::string())),
                                   Pair("Phase", PropertyValue(std::string("preparing"))),
                                   Pair("Transferred", PropertyValue(std::uint64_t{0})),
                                   Pair("Size", PropertyValue(std::uint64_t{0})),
                                   Pair("Started", PropertyValue(std::uint64_t{5'000'000})),
                                   Pair("Ended", PropertyValue(std::uint64_t{0})),
                                   Pair("HttpStatus", PropertyValue(std::uint16_t{0})),
                                   Pair("Outcome", PropertyValue(std::string())),
                                   Pair("Reason", PropertyValue(std::string()))));
}

TEST_F(TransferObjectsTest, PhaseAndEndAreSignalledAtOnce) {
  const auto number = begin();
  takeSignals();
  records_.enter(number, TransferPhase::Transferring);
  records_.end(number, "OK", "the logo is installed", 200);
  const auto signals = takeSignals();
  ASSERT_THAT(signals, SizeIs(2));
  EXPECT_EQ(signals[0].what, "changed");
  EXPECT_THAT(signals[0].values,
              ElementsAre(Key("File"), Key("Phase"), Key("Size"), Key("Transferred")));
  EXPECT_EQ(signals[0].values.at("Phase"), PropertyValue(std::string("transferring")));
  EXPECT_THAT(signals[1].values,
              ElementsAre(Key("Ended"), Key("File"), Key("HttpStatus"), Key("Outcome"),
                          Key("Phase"), Key("Reason"), Key("Size"), Key("Transferred")));
  EXPECT_EQ(signals[1].values.at("Outcome"), PropertyValue(std::string("OK")));
  EXPECT_EQ(signals[1].values.at("HttpStatus"), PropertyValue(std::uint16_t{200}));
}

TEST_F(TransferObjectsTest, ProgressIsSignalledByServiceOnce) {
  const auto number = begin();
  records_.enter(number, TransferPhase::Transferring);
  takeSignals();
  platform().nowMs += TransferRecords::kProgressMs;
  records_.progress(number, 10, 100);
  records_.flush();
  EXPECT_THAT(takeSignals(), IsEmpty());
  objects_->service();
  const auto signals = takeSignals();
  ASSERT_THAT(signals, SizeIs(1));
  EXPECT_THAT(signals[0].values,
              UnorderedElementsAre(Pair("Transferred", PropertyValue(std::uint64_t{10})),
                                   Pair("Size", PropertyValue(std::uint64_t{100}))));
  objects_->service();
  EXPECT_THAT(takeSignals(), IsEmpty());
}

TEST_F(TransferObjectsTest, ProgressBeforeEndIsReportedByEnd) {
  const auto number = begin();
  records_.enter(number, TransferPhase::Transferring);
  platform().nowMs += TransferRecords::kProgressMs;
  records_.progress(number, 10, 100);
  records_.flush();
  takeSignals();
  records_.end(number, "OK", "done");
  EXPECT_THAT(takeSignals(), SizeIs(1));
  objects_->service();
  EXPECT_THAT(takeSignals(), IsEmpty());
}

TEST_F(TransferObjectsTest, ProgressOfManyIsSharedOut) {
  constexpr std::size_t kTransfers = 40;
  for (std::size_t count = 0; count < kTransfers; ++count) {
    begin("http://server/" + std::to_string(count));
  }
  takeSignals();
  std::map<std::uint64_t, int> served;
  for (int pass = 0; pass < 3; ++pass) {
    platform().nowMs += TransferRecords::kProgressMs;
    for (std::uint64_t number = 1; number <= kTransfers; ++number) {
      records_.progress(number, 1, 2);
    }
    records_.flush();
    objects_->service();
    const auto signals = takeSignals();
    EXPECT_THAT(signals, SizeIs(TransferObjects::kProgressPerPass));
    for (const auto& signal : signals) {
      ++served[signal.number];
    }
  }
  EXPECT_THAT(served, SizeIs(kTransfers));
}

TEST_F(TransferObjectsTest, RemovalIsSignalled) {
  for (std::size_t count = 0; count <= TransferRecords::kMaxEnded; ++count) {
    records_.end(begin(), "REFUSED", "no");
  }
  const auto signals = takeSignals();
  EXPECT_EQ(signals.back().what, "removed");
  EXPECT_EQ(signals.back().number, 1U);
  EXPECT_FALSE(objects_->has(1));
  EXPECT_TRUE(objects_->has(2));
  EXPECT_THAT(objects_->numbers(), SizeIs(TransferRecords::kMaxEnded));
}

TEST_F(TransferObjectsTest, BusyBusGetsCurrentValuesLater) {
  const auto known = begin();
  platform().bus.signalResult = false;
  const auto late = begin();
  records_.enter(late, TransferPhase::Transferring);
  records_.enter(known, TransferPhase::Transferring);
  records_.enter(known, TransferPhase::Finalising);
  objects_->service();
  takeSignals();
  platform().bus.signalResult = true;
  objects_->service();
  const auto signals = takeSignals();
  ASSERT_THAT(signals, SizeIs(2));
  EXPECT_EQ(signals[0].what, "changed");
  EXPECT_EQ(signals[0].values.at("Phase"), PropertyValue(std::string("finalising")));
  EXPECT_EQ(signals[1].what, "added");
  EXPECT_EQ(signals[1].values.at("Phase"), PropertyValue(std::string("transferring")));
}

TEST_F(TransferObjectsTest, SignalsOfVanishedRecordsAreDropped) {
  for (std::size_t count = 0; count < 5; ++count) {
    records_.end(begin(), "REFUSED", "no");
  }
  const auto running = begin();
  takeSignals();
  platform().bus.signalResult = false;
  records_.end(running, "OK", "done");
  for (int count = 0; count < 10'000; ++count) {
    records_.end(begin(), "REFUSED", "no");
  }
  platform().bus.signalResult = true;
  for (int pass = 0; pass < 10; ++pass) {
    objects_->service();
  }
  std::size_t added = 0;
  std::size_t removed = 0;
  for (const auto& signal : takeSignals()) {
    added += signal.what == "added" ? 1 : 0;
    removed += signal.what == "removed" ? 1 : 0;
  }
  EXPECT_EQ(added, TransferRecords::kMaxEnded);
  EXPECT_EQ(removed, 6U);
}

TEST_F(TransferObjectsTest, CancelReportsWhyItFails) {
  const auto number = begin();
  EXPECT_EQ(objects_->call(number, 0).name, "");
  EXPECT_EQ(records_.find(number)->outcome, "CANCELLED");
  EXPECT_EQ(objects_->call(number, 0).name, "kova.Error.TransferEnded");
  EXPECT_EQ(objects_->call(99, 0).name, "org.freedesktop.DBus.Error.UnknownObject");
  const auto other = begin();
  records_.enter(other, TransferPhase::Finalising);
  EXPECT_EQ(objects_->call(other, 0).name, "kova.Error.TransferFinalising");
}

TEST_F(TransferObjectsTest, UnknownNumbersReadAsEmpty) {
  const auto& rows = platform().bus.published.front().interface.properties;
  for (std::size_t place = 0; place < rows.size(); ++place) {
    EXPECT_NO_THROW(objects_->read(~std::uint64_t{0}, place));
  }
}

TEST_F(TransferObjectsTest, RecordsOutliveTheirObjects) {
  const auto number = begin();
  objects_.reset();
  takeSignals();
  records_.end(number, "OK", "done");
  EXPECT_THAT(takeSignals(), IsEmpty());
}

}  // namespace
}  // namespace kova::ctlserver
