// Reasons in transfer records that contain messages of libcurl and of the system.

#include <cerrno>
#include <filesystem>

#include "../../platform/utils/files/tests/FileSizeLimit.h"
#include "CurlFaults.h"
#include "TlsFiles.h"
#include "TransferServiceTest.h"
#include "WebServer.h"

namespace kova::engine {
namespace {

using ctlserver::TransferPhase;
using ctlserver::TransferRecord;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class TransferRecordTest : public TransferServiceTest {
 protected:
  /// Begins the record of a task that is about to be added.
  const TransferRecord& recordOf(RecordingTask& task) {
    TransferRecord facts;
    facts.uri = task.uri();
    number_ = service().records().begin(facts);
    task.setRecord(number_);
    return record();
  }
  const TransferRecord& record() { return *service().records().find(number_); }
  /// Runs the task; "OUTCOME: REASON".
  std::string told(RecordingTask& task) {
    recordOf(task);
    run(task);
    return record().outcome + ": " + record().reason;
  }
  std::string fetch(const std::string& uri) {
    RecordingTask task(uri, path("file"));
    task.setCertFile("").setCACertFile("");
    return told(task);
  }
  static std::string deadUri(const std::string& userInfo = "") {
    const std::string uri = RawServer([](Connection&) {}).uri();
    return "http://" + userInfo + uri.substr(7);
  }

  std::uint64_t number_ = 0;
};

TEST_F(TransferRecordTest, ArrivedFileIsReported) {
  RawServer server(answering(okResponse("content")));
  EXPECT_EQ(fetch(server.uri()), "OK: The file has arrived.");
}

TEST_F(TransferRecordTest, UntrackedUriHasReason) {
  RecordingTask task("http://127.0.0.1:1/x", path("file"));
  recordOf(task);
  ASSERT_TRUE(service().add(&task));
  unsigned char byte = 0;
  errno = 0;
  EXPECT_FALSE(service().SignalBytesAvailable(task.uri(), &byte, 1, 0, 1));
  service().SignalTransferCompleted(task.uri(), ctlserver::DISK_IO_FAILED, 0);
  EXPECT_EQ(record().reason, "The file could not be written: Bad file descriptor.");
}

TEST_F(TransferRecordTest, RefusedConnectionIsNamed) {
  EXPECT_THAT(fetch(deadUri()), AllOf(StartsWith("TRANSFER_FAILED: Failed to connect to 127.0.0.1"),
                                      HasSubstr("Connection refused")));
  EXPECT_EQ(record().httpStatus, 0);
}

TEST_F(TransferRecordTest, CredentialsOfUriAreNotRepeated) {
  EXPECT_THAT(fetch(deadUri("me:hidden@")), Not(HasSubstr("hidden")));
  EXPECT_THAT(record().uri, AllOf(StartsWith("http://127.0.0.1:"), Not(HasSubstr("me"))));
  EXPECT_THAT(fetch("http://me:hid/den@127.0.0.1/"), Not(HasSubstr("den")));
  EXPECT_EQ(record().uri, "http://127.0.0.1/");
}

TEST_F(TransferRecordTest, RedirectToCredentialsIsNotRepeated) {
  RawServer server(
      answering("HTTP/1.1 302 Found\r\nLocation: ftp://me:hidden@127.0.0.1/x\r\n"
                "Content-Length: 0\r\n\r\n"));
  EXPECT_THAT(fetch(server.uri()),
              AllOf(StartsWith("TRANSFER_FAILED: "), HasSubstr("ftp"), Not(HasSubstr("hidden"))));
  EXPECT_EQ(record().httpStatus, 302);
}

TEST_F(TransferRecordTest, WrongCertificateIsNamed) {
  const Identity selfSigned = makeIdentity({});
  const Identity stranger = makeIdentity({.host = "stranger", .authority = true});
  std::filesystem::remove(ctlserver::kControllerCertFile);
  WebServer web({.identity = &selfSigned});
  web.start();
  RecordingTask task(web.uri("/file"), path("file"));
  task.setCACertFile(write("ca.pem", stranger.certificatePem())).setCertFile("");
  EXPECT_THAT(told(task), AllOf(StartsWith("TRANSFER_FAILED: The server's certificate is not "
                                           "trusted: "),
                                HasSubstr("certificate")));
}

TEST_F(TransferRecordTest, TimeOutOfLibcurlIsNamed) {
  RawServer server(stalling());
  RecordingTask task(server.uri(), path("file"));
  task.setTimeout(1000);
  EXPECT_THAT(told(task), AllOf(StartsWith("TRANSFER_TIMEOUT: "), HasSubstr("timed out")));
}

TEST_F(TransferRecordTest, BodyThatEndsEarlyIsNamed) {
  RawServer server(once("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n1234567"));
  EXPECT_THAT(fetch(server.uri()), AllOf(StartsWith("TRANSFER_FAILED: "), HasSubstr("93 bytes")));
  EXPECT_EQ(record().transferred, 7U);
  EXPECT_EQ(record().size, 100U);
  EXPECT_EQ(record().httpStatus, 200);
}

TEST_F(TransferRecordTest, UploadWithoutAnswerIsNamed) {
  RawServer server(once(""));
  UploadTask task(server.uri(), write("upload", "content"));
  EXPECT_EQ(told(task), "TRANSFER_FAILED: Empty reply from server.");
}

TEST_F(TransferRecordTest, UploadWithoutFileIsNamed) {
  UploadTask task("http://127.0.0.1:1/x", "");
  EXPECT_EQ(told(task), "TRANSFER_FAILED: There is no file to transfer.");
}

TEST_F(TransferRecordTest, UnconnectedWithoutCauseIsNamed) {
  RawServer server(answering(okResponse("body")));
  curlFaults().result = CURLE_COULDNT_CONNECT;
  EXPECT_EQ(fetch(server.uri()), "TRANSFER_FAILED: Couldn't connect to server.");
}

TEST_F(TransferRecordTest, CancelledTransferFailsItsTask) {
  RawServer server(stalling());
  RecordingTask task(server.uri(), path("file"));
  recordOf(task);
  EXPECT_EQ(service().records().cancel(number_), ctlserver::TransferRecords::Cancel::Finalising)
      << "there is nothing to cancel yet";
  ASSERT_TRUE(service().add(&task));
  EXPECT_EQ(service().records().cancel(number_), ctlserver::TransferRecords::Cancel::Done);
  EXPECT_EQ(task.outcome(), "failure 3 0");
}

TEST_F(TransferRecordTest, FullDiskIsNamed) {
  RawServer server(answering(okResponse(noise(5000))));
  const std::string reason = [&] {
    const tests::FileSizeLimit limit(1000);
    return fetch(server.uri());
  }();
  EXPECT_EQ(reason, "DISK_IO_FAILED: The file could not be written: File too large.");
  EXPECT_THAT(logLines(), ElementsAre(failureLine(server.uri(), "DISK_IO_FAILED(2)", 200)));
}

TEST_F(TransferRecordTest, FileThatShrinksIsNamed) {
  RawServer server(answering(okResponse("")));
  const std::string file = write("upload", noise(100'000));
  UploadTask task(server.uri(), file);
  recordOf(task);
  ASSERT_TRUE(begin(task));
  EXPECT_EQ(record().size, 100'000U);
  EXPECT_EQ(record().transferred, 0U);
  std::filesystem::resize_file(file, 10);
  ASSERT_TRUE(turnUntil([&] { return record().phase == TransferPhase::Ended; }));
  EXPECT_EQ(record().outcome, "TRANSFER_FAILED");
  EXPECT_EQ(record().reason, "The file could not be read: Input/output error.");
  EXPECT_EQ(task.outcome(), "failure 1 0");
  EXPECT_THAT(logLines(),
              ElementsAre("3 multihttp.FillUploadBuffer: Error reading file, uri=" + server.uri(),
                          curlErrorLine(42), failureLine(server.uri(), "TRANSFER_FAILED(1)", 0)));
  EXPECT_EQ(fakes::platform().log.front().error, EIO);
}

TEST_F(TransferRecordTest, HeaderFloodIsNamed) {
  RawServer server([](Connection& connection) {
    connection.readRequest();
    connection.send("HTTP/1.1 200 OK\r\n");
    for (int line = 0; line < 100; ++line) {
      connection.send("X-Flood: " + std::string(1000, 'x') + "\r\n");
    }
  });
  EXPECT_EQ(fetch(server.uri()), "TRANSFER_FAILED: The server's headers exceed 65536 bytes.");
}

TEST_F(TransferRecordTest, UnannouncedSizeBeyondLimitIsNamed) {
  RawServer server(once("HTTP/1.1 404 Not Found\r\n\r\n" + noise(1'000'000)));
  RecordingTask task(server.uri(), path("file"));
  task.setMaxSz(1000);
  EXPECT_THAT(told(task),
              AllOf(StartsWith("TRANSFER_TOOLARGE: The server answered with HTTP status "
                               "404: the server has sent "),
                    HasSubstr(" bytes, but at most 1000 are allowed.")));
  EXPECT_EQ(record().httpStatus, 404);
}

TEST_F(TransferRecordTest, RegistrationThatLibcurlRefusesIsNamed) {
  curlFaults().addHandle = CURLM_OUT_OF_MEMORY;
  EXPECT_EQ(fetch("http://127.0.0.1:1/x"), "TRANSFER_FAILED: Out of memory.");
  curlFaults() = {};
  curlFaults().option = CURLOPT_URL;
  RecordingTask task("http://127.0.0.1:1/z", path("other"));
  EXPECT_EQ(told(task), "TRANSFER_FAILED: Libcurl refused an option (Out of memory).");
}

}  // namespace
}  // namespace kova::engine
