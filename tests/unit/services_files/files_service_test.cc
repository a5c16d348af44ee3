/*
 * Runs a FilesService against simulated queues, simulated folders and a link that records what is
 * sent, then compares the messages the phone would get with what is left on the simulated disk.
 * Messages go in on the server's queue through the route table, the scheduler runs until it is
 * idle, and the checks come after that. The fixture opens a session before each test and fixes the
 * host name, device name and date text, so file names can be compared exactly. Tests about
 * unfinished work either hold the link's completions or dispatch a message without running the
 * scheduler.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/sim_scheduler.h"
#include "files_test_support.h"
#include "platform/sim/files/sim_folders.h"
#include "services/files/files_service.h"

namespace tavlio {
namespace {

using namespace testing_support;

// Records the queue each listing was read on, and the queue of every other disk operation.
class QueueRecordingFolders : public SimFolders {
 public:
  explicit QueueRecordingFolders(SimScheduler& scheduler) : scheduler_(scheduler) {}
  Result<std::vector<DirectoryItem>, FsError> list(const std::string& path) override {
    listedOn.push_back(queue());
    return SimFolders::list(path);
  }
  std::optional<ItemInfo> info(const std::string& path) override {
    // Recorded before the real call, so an operation that then fails still shows which queue it
    // ran on.
    diskOn.insert("info@" + queue());
    return SimFolders::info(path);
  }
  Result<std::unique_ptr<ReadableFile>, FsError> openRead(const std::string& path) override {
    diskOn.insert("openRead@" + queue());
    return SimFolders::openRead(path);
  }
  Result<CreatedFile, FsError> createIncoming(const std::string& name) override {
    diskOn.insert("createIncoming@" + queue());
    return SimFolders::createIncoming(name);
  }
  Result<std::string, FsError> writeOutgoing(const std::string& name, ByteView data) override {
    diskOn.insert("writeOutgoing@" + queue());
    return SimFolders::writeOutgoing(name, data);
  }
  Result<std::string, FsError> placeInFolder(
      const std::string& from,
      const std::string& parent,
      const std::string& folderName,
      const std::function<std::string(int n)>& names) override {
    diskOn.insert("placeInFolder@" + queue());
    return SimFolders::placeInFolder(from, parent, folderName, names);
  }
  Result<void, FsError> remove(const std::string& path) override {
    diskOn.insert("remove@" + queue());
    return SimFolders::remove(path);
  }
  // A vector rather than a set, so a second read of a folder shows up as a second element and
  // fails an exact comparison.
  std::vector<std::string> listedOn;
  // Repeats on one queue collapse into one entry, while the same operation on two queues leaves
  // two. Comparing the whole set therefore proves both which operations ran and that none strayed
  // to another queue.
  std::set<std::string> diskOn;

 private:
  std::string queue() const {
    // Code running outside a queue, such as a direct call from a test body, is recorded as "none"
    // and so cannot match a queue's label.
    return scheduler_.current() ? scheduler_.current()->label() : "none";
  }
  // Held by reference, so the scheduler has to outlive this object. The fixture ensures it by
  // declaring the scheduler first.
  SimScheduler& scheduler_;
};

class FilesServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FilesServiceDeps deps;
    deps.serverQueue = server;
    deps.filesQueue = files;
    deps.listingQueue = listing;
    deps.folders = folders;
    deps.wallClock = std::make_shared<FixedWallClock>(1741078000.0);
    deps.hostName = [] { return std::string("Studio"); };
    // This callback and the next two read the fixture's members when they are called, so a test
    // can change the device name, screenshot or link after SetUp.
    deps.deviceName = [this] { return deviceName; };
    deps.screenshot = [this] { return screenshot; };
    deps.liveLink = [this] { return link; };
    // Ignores the time it is given, so two pictures in one test ask for the same dated name and
    // the numbering of clashes can be tested.
    deps.dateText = [](double) { return std::string("2025-03-04 at 09.05.07"); };
    service = FilesService::create(std::move(deps));
    service->attach(output);
    service->registerRoutes(routes);
    service->sessionStarted(false);
  }
  // Everything the service and its queues have to do, as the server's queue would run it.
  void handle(MessageType type, ByteView payload) {
    // The dispatch happens inside sync so that the handlers run with the server's queue as the
    // current one. The payload is a view, and the temporaries that callers pass stay alive until
    // this method returns, after the queues have drained.
    server->sync([&] { routes.dispatch(type, payload); });
    scheduler.runUntilIdle();
  }
  // Sends a complete transfer as one offer, one chunk and one end, draining the queues after each.
  // The offered size is taken from the data, so the byte count matches; tests of mismatched counts
  // build their messages by hand.
  void receive(const std::string& name, ByteView data) {
    Uuid id = Uuid::random();
    handle(MessageType::fileOffer, encodeRecord(FileOffer{id, name, int64_t(data.size())}));
    handle(MessageType::fileChunk, makeFileChunk(id, data));
    handle(MessageType::fileEnd, encodeRecord(FileEnd{id}));
  }
  std::vector<std::string> noticeTexts() {
    std::vector<std::string> out;
    for (const Notice& n : noticesIn(link->sent))
      out.push_back(n.message);
    return out;
  }
  std::vector<FolderListing> listingsSent() {
    std::vector<FolderListing> out;
    for (const Sent& s : link->sent) {
      if (s.type == MessageType::folderListing)
        if (auto listing = decodeRecord<FolderListing>(s.payload))
          out.push_back(*listing);
    }
    return out;
  }

  // Declared before the queues and folders so that it is destroyed after them.
  SimScheduler scheduler;
  std::shared_ptr<SimQueue> server = scheduler.makeQueue("kestrow.net");
  std::shared_ptr<SimQueue> files = scheduler.makeQueue("kestrow.files");
  std::shared_ptr<SimQueue> listing = scheduler.makeQueue("kestrow.folders");
  std::shared_ptr<QueueRecordingFolders> folders =
      std::make_shared<QueueRecordingFolders>(scheduler);
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
  std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
  // Ends up in the destination path: this value gives the folder "From Ana's iPhone".
  std::string deviceName = "Ana's iPhone";
  // Empty until a test fills it, which is how the state before the first frame is simulated.
  std::optional<Bytes> screenshot;
  std::shared_ptr<FilesService> service;
  RouteTable routes;
  const std::string downloads = "/home/user/Downloads";
};

TEST_F(FilesServiceTest, RoutesTheFileMessages) {
  const std::set<MessageType> served{MessageType::fileOffer,   MessageType::fileChunk,
                                     MessageType::fileEnd,     MessageType::listFolder,
                                     MessageType::requestFile, MessageType::requestScreenshot};
  // Walks all 256 byte values, so a message type missing from the expected set fails if it is
  // routed, and a listed one fails if it is not. The counter is an int because a uint8_t would
  // wrap from 255 to 0 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    if (auto type = messageTypeFromByte(uint8_t(byte))) {
      EXPECT_EQ(routes.serves(*type), served.count(*type) == 1) << messageTypeName(*type);
    }
  }
}

TEST_F(FilesServiceTest, SameNameTwiceIsNumbered) {
  receive("report.pdf", toBytes("one"));
  receive("report.pdf", toBytes("two"));
  receive("a/b.txt", toBytes("three"));
  std::string folder = downloads + "/From Ana's iPhone";
  EXPECT_EQ(folders->contents(folder + "/report.pdf"), toBytes("one"));
  // The number goes before the extension, and the first file keeps its contents.
  EXPECT_EQ(folders->contents(folder + "/report 2.pdf"), toBytes("two"));
  EXPECT_EQ(folders->contents(folder + "/a-b.txt"), toBytes("three"));
  // The notices carry the name the file was saved under, not the one offered: "report 2.pdf" and
  // "a-b.txt".
  EXPECT_EQ(noticeTexts(), (std::vector<std::string>{
                               "Saved report.pdf to Downloads on your Mac.",
                               "Saved report 2.pdf to Downloads on your Mac.",
                               "Saved a-b.txt to Downloads on your Mac.",
                           }));
  EXPECT_EQ(noticesIn(link->sent)[0].kind, NoticeKind::fileSaved);
  EXPECT_TRUE(folders->filesIn(SimFolders::kIncomingFolder).empty());
}

TEST_F(FilesServiceTest, HostileNamesStayInsideTheDeviceFolder) {
  struct Case {
    std::string device, offered, expectedPath;
  };
  // Slashes and NUL become dashes and leading dots are dropped: "../../x" turns into "..-..-x" and
  // then "-..-x". A name with nothing left falls back to "file", or to "iPhone" for a device. The
  // order of the rows matters, because those for one device share a folder: ".." takes "file", so
  // the later fallback becomes "file 2". The NUL row passes its length, 8, since a plain literal
  // would stop at the NUL.
  const Case cases[] = {
      {"Ana", "../../x", downloads + "/From Ana/-..-x"},
      {"Ana", "/etc/passwd", downloads + "/From Ana/-etc-passwd"},
      {"Ana", "..", downloads + "/From Ana/file"},
      {"Ana", ".hidden", downloads + "/From Ana/hidden"},
      {"Ana", "", downloads + "/From Ana/file 2"},
      {"Ana", std::string("nul\0name", 8), downloads + "/From Ana/nul-name"},
      {"../../etc", "x.txt", downloads + "/From -..-etc/x.txt"},
      {"/", "y.txt", downloads + "/From -/y.txt"},
      {"", "z.txt", downloads + "/From iPhone/z.txt"},
      {"..", "w.txt", downloads + "/From iPhone/w.txt"},
  };
  for (const Case& c : cases) {
    deviceName = c.device;  // the device name belongs to the session
    service->sessionStarted(false);
    receive(c.offered, toBytes("data"));
    EXPECT_EQ(folders->contents(c.expectedPath), toBytes("data"))
        << "device " << c.device << " name " << c.offered;
  }
  // A 300-byte name is cut to the 255-byte limit.
  deviceName = "Ana";
  service->sessionStarted(false);
  receive(std::string(296, 'n') + ".txt", toBytes("long"));
  // This local hides the fixture's files queue for the rest of the test.
  std::vector<std::string> files = folders->filesIn(downloads + "/From Ana");
  // Matching on "nnn.txt" shows that the cut shortens the stem and keeps the extension.
  auto longOne = std::find_if(files.begin(), files.end(),
                              [](const std::string& p) { return p.ends_with("nnn.txt"); });
  ASSERT_NE(longOne, files.end());
  // Taking off the folder and its slash leaves the bare name: 251 letters plus the 4 bytes of
  // ".txt" make 255.
  EXPECT_EQ(longOne->size() - (downloads + "/From Ana/").size(), 255u);
}

TEST_F(FilesServiceTest, FullDiskTellsThePhoneAndLeavesNoFile) {
  // "too large" is 9 bytes, so it cannot fit in the 3 that are left.
  folders->setSpaceLeft(3);
  receive("movie.mov", toBytes("too large"));
  EXPECT_TRUE(folders->filesIn(downloads + "/From Ana's iPhone").empty());
  EXPECT_TRUE(folders->filesIn(SimFolders::kIncomingFolder).empty());
  // Exactly one notice is expected although the end message still arrives after the failure. An
  // end for a transfer that has already failed must not report it again.
  EXPECT_EQ(noticeTexts(),
            std::vector<std::string>{"movie.mov couldn't be saved to Downloads on your Mac."});
}

TEST_F(FilesServiceTest, FailedMoveRemovesTheTemporaryFileAndSaysSo) {
  // All the bytes arrive and are written here; the failure comes at the last step, when the
  // finished file is moved out of the incoming folder.
  folders->setMoveError(FsError::permission);
  receive("notes.txt", toBytes("x"));
  EXPECT_TRUE(folders->filesIn(SimFolders::kIncomingFolder).empty());
  EXPECT_EQ(noticeTexts(),
            std::vector<std::string>{"notes.txt couldn't be saved to Downloads on your Mac."});
}

TEST_F(FilesServiceTest, ClosingMidFileDeletesItAndNothingArrives) {
  Uuid id = Uuid::random();
  handle(MessageType::fileOffer, encodeRecord(FileOffer{id, "half.bin", 10}));
  handle(MessageType::fileChunk, makeFileChunk(id, toBytes("12345")));
  service->connectionClosed();
  // This late end checks that a closed session ignores it. Going through handle also drains the
  // queues, so work left over from the close is finished before the folders are inspected.
  handle(MessageType::fileEnd, encodeRecord(FileEnd{id}));
  EXPECT_TRUE(folders->filesIn(SimFolders::kIncomingFolder).empty());
  EXPECT_FALSE(folders->exists(downloads + "/From Ana's iPhone/half.bin"));
  EXPECT_TRUE(output->sent().empty());
  EXPECT_TRUE(link->sent.empty());
}

TEST_F(FilesServiceTest, ListingIsBuiltOnTheListingQueue) {
  folders->addFile("/home/user/Documents/a.txt", toBytes("a"));
  // A special file is left out of the listing, which is why one entry is expected below.
  folders->addSpecial("/home/user/Documents/fifo");
  handle(MessageType::listFolder, encodeRecord(FolderRequest{"/home/user/Documents"}));
  // The path is a number here, so the request does not decode and gets no answer. Three requests
  // therefore lead to two listings.
  handle(MessageType::listFolder, toBytes("{\"path\":3}"));
  handle(MessageType::listFolder, encodeRecord(FolderRequest{""}));
  // One element means that the other two requests did not read a folder through list.
  EXPECT_EQ(folders->listedOn, std::vector<std::string>{"kestrow.folders"});
  auto sent = listingsSent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].parent, "/home/user");
  ASSERT_EQ(sent[0].entries.size(), 1u);
  EXPECT_EQ(sent[0].entries[0].name, "a.txt");
  // The answer to the last request is a top level named after the host, with no parent to go up
  // to.
  EXPECT_EQ(sent[1].name, "Studio");
  EXPECT_FALSE(sent[1].parent.has_value());
}

TEST_F(FilesServiceTest, RequestedFileAnswers) {
  folders->addFile("/home/user/Documents/a.txt", toBytes("hello"));
  folders->addFile("/home/user/Documents/secret.txt", toBytes("no"));
  folders->setUnreadable("/home/user/Documents/secret.txt");
  folders->addFolder("/home/user/Apps/Tool.app");
  folders->setPackage("/home/user/Apps/Tool.app");
  folders->addSpecial("/home/user/Documents/pipe");
  // Each path is paired with the notice it should produce; nullopt means that the file is sent and
  // no notice appears. A package and a missing path get the same text as an ordinary folder.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/home/user/Documents", kFoldersCantBeSentText},
      {"/home/user/Apps/Tool.app", kFoldersCantBeSentText},
      {"/home/user/nothing", kFoldersCantBeSentText},
      {"/home/user/Documents/pipe", std::string("pipe") + kNotRegularText},
      {"/home/user/Documents/secret.txt",
       "secret.txt couldn't be read. Allow Tavlio to use that folder on your Mac if asked."},
      {"/home/user/Documents/a.txt", std::nullopt},
  };
  for (const auto& [path, expected] : cases) {
    // Notices pile up on the link across the loop, so each case is judged by how many it adds.
    size_t before = noticesIn(link->sent).size();
    handle(MessageType::requestFile, encodeRecord(FileRequest{path}));
    auto notices = noticesIn(link->sent);
    if (expected) {
      // This has to be an ASSERT: with no notices at all, the back() calls below would be
      // undefined behaviour.
      ASSERT_EQ(notices.size(), before + 1) << path;
      EXPECT_EQ(notices.back().message, *expected);
      EXPECT_EQ(notices.back().kind, NoticeKind::info);
    } else {
      EXPECT_EQ(notices.size(), before) << path;
    }
  }
  auto offers = offersIn(link->sent);
  // The refused paths must not have produced an offer before their notice; the one offer belongs
  // to a.txt.
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].name, "a.txt");
  EXPECT_EQ(chunkBytes(link->sent, offers[0].id), toBytes("hello"));
}

TEST_F(FilesServiceTest, ScreenshotBeforeTheFirstFrameIsNotReady) {
  handle(MessageType::requestScreenshot, {});
  EXPECT_EQ(noticeTexts(), std::vector<std::string>{kScreenshotNotReadyText});
  EXPECT_TRUE(offersIn(link->sent).empty());
}

TEST_F(FilesServiceTest, ScreenshotIsSentUnderItsDatedNameThenDeleted) {
  screenshot = toBytes("PNG bytes");
  // Holding completions keeps the transfer unfinished, so the temporary file can be seen before it
  // is deleted.
  link->hold = true;
  handle(MessageType::requestScreenshot, {});
  auto offers = offersIn(link->sent);
  // A refusal would show up as a notice, so the notices are printed to explain a missing offer.
  ASSERT_EQ(offers.size(), 1u) << ::testing::PrintToString(noticeTexts());
  EXPECT_EQ(offers[0].name, "Mac Screenshot 2025-03-04 at 09.05.07.png");
  std::string temp = std::string(SimFolders::kOutgoingFolder) + "/" + offers[0].name;
  EXPECT_TRUE(folders->exists(temp));
  // A second one within the same second gets its own name.
  handle(MessageType::requestScreenshot, {});
  // The first picture is still on disk under the plain name, so the second is numbered. Its offer
  // also goes out while the first transfer is held up.
  EXPECT_EQ(offersIn(link->sent)[1].name, "Mac Screenshot 2025-03-04 at 09.05.07 2.png");
  // Finishing one chunk can queue more work and so another completion, which is why the scheduler
  // runs between releases. The loop ends when nothing is held.
  while (link->releaseOne())
    scheduler.runUntilIdle();
  EXPECT_EQ(chunkBytes(link->sent, offers[0].id), toBytes("PNG bytes"));
  EXPECT_TRUE(folders->filesIn(SimFolders::kOutgoingFolder).empty());
  EXPECT_TRUE(noticeTexts().empty());
}

TEST_F(FilesServiceTest, ScreenshotLeftBehindByALostConnectionIsStillDeleted) {
  screenshot = toBytes("PNG bytes");
  link->hold = true;
  handle(MessageType::requestScreenshot, {});
  // Confirms that there is a file to clean up; without this the last check could pass without
  // testing anything.
  EXPECT_EQ(folders->filesIn(SimFolders::kOutgoingFolder).size(), 1u);
  // The completions are dropped without being called, so deleting the file must not depend on the
  // link reporting that the send finished.
  link->held.clear();  // the connection went away with the chunk's completion
  scheduler.runUntilIdle();
  EXPECT_TRUE(folders->filesIn(SimFolders::kOutgoingFolder).empty());
}

TEST_F(FilesServiceTest, ScreenshotThatCannotBeWritten) {
  screenshot = toBytes("PNG bytes");
  // The picture is 9 bytes, so with 2 left it cannot be written, and no offer may go out for it.
  folders->setSpaceLeft(2);
  handle(MessageType::requestScreenshot, {});
  EXPECT_EQ(noticeTexts(), std::vector<std::string>{kScreenshotNotSavedText});
  EXPECT_TRUE(offersIn(link->sent).empty());
}

TEST_F(FilesServiceTest, CameraPhoto) {
  service->sendCameraPhoto(std::nullopt);
  // The call comes from the test body rather than through handle, so the queues have to be run
  // here.
  scheduler.runUntilIdle();
  EXPECT_EQ(noticeTexts(), std::vector<std::string>{kCameraOffText});
  service->sendCameraPhoto(toBytes("JPEG"));
  scheduler.runUntilIdle();
  auto offers = offersIn(link->sent);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].name, "Mac Camera 2025-03-04 at 09.05.07.jpg");
  // Completions are not held in this test, so by now the send has finished and its temporary file
  // is gone.
  EXPECT_TRUE(folders->filesIn(SimFolders::kOutgoingFolder).empty());
  folders->setSpaceLeft(0);
  service->sendCameraPhoto(toBytes("JPEG"));
  scheduler.runUntilIdle();
  EXPECT_EQ(noticeTexts().back(), kPhotoNotSavedText);
}

TEST_F(FilesServiceTest, FilesChosenHereGoOneAfterAnother) {
  folders->addFile("/home/user/1.txt", toBytes("one"));
  folders->addFile("/home/user/2.txt", toBytes("two"));
  link->hold = true;
  // The missing file in the middle must not stop the list: the file after it is still sent.
  service->sendFiles({"/home/user/1.txt", "/home/user/missing", "/home/user/2.txt"});
  scheduler.runUntilIdle();
  // The first file's completion is held, so the next offer has to wait.
  EXPECT_EQ(offersIn(link->sent).size(), 1u);
  while (link->releaseOne())
    scheduler.runUntilIdle();
  auto offers = offersIn(link->sent);
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(offers[0].name, "1.txt");
  EXPECT_EQ(offers[1].name, "2.txt");
  // The second offer comes only after the first file's end.
  auto firstEnd = std::find_if(link->sent.begin(), link->sent.end(),
                               [](const Sent& s) { return s.type == MessageType::fileEnd; });
  // Searching from the first end means that an earlier offer does not count. If there were no end
  // at all, both searches would stop at end() and the check would fail.
  auto secondOffer = std::find_if(firstEnd, link->sent.end(),
                                  [](const Sent& s) { return s.type == MessageType::fileOffer; });
  EXPECT_NE(secondOffer, link->sent.end());
}

TEST_F(FilesServiceTest, NothingIsSentWithoutASession) {
  service->connectionClosed();
  folders->addFile("/home/user/1.txt", toBytes("one"));
  // The screenshot and the file both exist, so silence can only come from the closed session and
  // not from a lack of something to send.
  screenshot = toBytes("PNG");
  service->sendFiles({"/home/user/1.txt"});
  handle(MessageType::requestScreenshot, {});
  handle(MessageType::requestFile, encodeRecord(FileRequest{"/home/user/1.txt"}));
  handle(MessageType::listFolder, encodeRecord(FolderRequest{"/home/user"}));
  EXPECT_TRUE(link->sent.empty());
  EXPECT_TRUE(output->sent().empty());
}

TEST_F(FilesServiceTest, WithoutALinkFilesGoThroughTheOutputPacedByTheQueue) {
  // The link, names, screenshot and clock are left unset, so serving a file request must work
  // without them.
  FilesServiceDeps deps;
  deps.serverQueue = server;
  deps.filesQueue = files;
  deps.listingQueue = listing;
  deps.folders = folders;
  auto plain = FilesService::create(std::move(deps));
  // The fixture's service shares this output but has a link to send through and gets no messages
  // here, so what is recorded comes from the plain service.
  plain->attach(output);
  RouteTable plainRoutes;
  plain->registerRoutes(plainRoutes);
  plain->sessionStarted(false);
  // Two full chunks and one more byte, so three chunks are expected and the last carries a single
  // byte.
  Bytes data = patternBytes(kFileChunkSize * 2 + 1);
  folders->addFile("/home/user/f.bin", data);
  plainRoutes.dispatch(MessageType::requestFile, encodeRecord(FileRequest{"/home/user/f.bin"}));
  auto countChunks = [&] {
    int n = 0;
    for (const Sent& s : output->sent())
      n += s.type == MessageType::fileChunk;
    return n;
  };
  scheduler.runUntilIdle();
  EXPECT_EQ(countChunks(), 3);
  auto offers = offersIn(output->sent());
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(chunkBytes(output->sent(), offers[0].id), data);
}

// A listing asked for in one session and finished after it ended is dropped, not delivered into
// the next session (or a reconnection) of that phone or another.
TEST_F(FilesServiceTest, AnswersOfAnEndedSessionAreDropped) {
  folders->addFile("/home/user/Documents/a.txt", toBytes("a"));
  // Dispatched without handle, so the scheduler is not run and the listing is still pending when
  // the session ends.
  server->sync([&] {
    routes.dispatch(MessageType::listFolder, encodeRecord(FolderRequest{"/home/user/Documents"}));
  });
  service->connectionClosed();
  service->sessionStarted(false);
  scheduler.runUntilIdle();
  EXPECT_TRUE(listingsSent().empty());
  EXPECT_TRUE(output->sent().empty());
  // A file whose end was on its way when the connection closed is saved, but its notice does
  // not reach the next session.
  Uuid id = Uuid::random();
  handle(MessageType::fileOffer, encodeRecord(FileOffer{id, "late.txt", 4}));
  handle(MessageType::fileChunk, makeFileChunk(id, toBytes("late")));
  // Again without running the scheduler: the data has arrived, but the work that follows the end
  // message is still queued when the connection closes.
  server->sync([&] { routes.dispatch(MessageType::fileEnd, encodeRecord(FileEnd{id})); });
  service->connectionClosed();
  service->sessionStarted(true);
  scheduler.runUntilIdle();
  EXPECT_TRUE(folders->exists(downloads + "/From Ana's iPhone/late.txt"));
  EXPECT_TRUE(noticeTexts().empty());
  // The new session's own answers do arrive.
  handle(MessageType::listFolder, encodeRecord(FolderRequest{"/home/user/Documents"}));
  // Exactly one listing also shows that the dropped one did not turn up late.
  EXPECT_EQ(listingsSent().size(), 1u);
}

// The server's queue never waits on the disk: receiving, placing, opening, reading and writing
// files all run on the files queue.
TEST_F(FilesServiceTest, EveryDiskOperationRunsOnTheFilesQueue) {
  folders->addFile("/home/user/a.txt", toBytes("hello"));
  screenshot = toBytes("PNG");
  receive("in.txt", toBytes("data"));
  Uuid failing = Uuid::random();
  // Offers 10 bytes and sends none, so the end makes the transfer fail and its temporary file has
  // to be removed. This puts the failure path's remove under the check as well.
  handle(MessageType::fileOffer, encodeRecord(FileOffer{failing, "short.txt", 10}));
  handle(MessageType::fileEnd, encodeRecord(FileEnd{failing}));
  handle(MessageType::requestFile, encodeRecord(FileRequest{"/home/user/a.txt"}));
  handle(MessageType::requestScreenshot, {});
  service->sendCameraPhoto(toBytes("JPEG"));
  service->sendFiles({"/home/user/a.txt"});
  scheduler.runUntilIdle();
  // Listings are missing from this set because the recorder keeps them in listedOn, and they have
  // a queue of their own.
  EXPECT_EQ(folders->diskOn, (std::set<std::string>{
                                 "createIncoming@kestrow.files",
                                 "info@kestrow.files",
                                 "openRead@kestrow.files",
                                 "placeInFolder@kestrow.files",
                                 "remove@kestrow.files",
                                 "writeOutgoing@kestrow.files",
                             }));
  // One each for the requested file, the screenshot, the camera photo and the file sent from this
  // side.
  EXPECT_EQ(offersIn(link->sent).size(), 4u);
}

TEST_F(FilesServiceTest, RefusedAndFailedReceivesTellThePhone) {
  std::vector<Uuid> open;
  // Fills the cap exactly, which must succeed without a notice; the offer after the loop is the
  // first one over it.
  for (size_t i = 0; i < kMaxIncomingTransfers; ++i) {
    open.push_back(Uuid::random());
    handle(MessageType::fileOffer, encodeRecord(FileOffer{open.back(), "f", 1}));
  }
  EXPECT_TRUE(noticeTexts().empty());
  handle(MessageType::fileOffer, encodeRecord(FileOffer{Uuid::random(), "one more.txt", 1}));
  // 1 byte offered and 6 sent; 1 offered and none sent.
  handle(MessageType::fileChunk, makeFileChunk(open[0], toBytes("123456")));
  handle(MessageType::fileChunk, makeFileChunk(open[1], toBytes("")));
  // The empty chunk by itself is no error; the shortage is found when the end arrives with 0 of 1
  // byte received.
  handle(MessageType::fileEnd, encodeRecord(FileEnd{open[1]}));
  EXPECT_EQ(noticeTexts(), (std::vector<std::string>{
                               std::string("one more.txt") + kTooManyText,
                               std::string("f") + kNotSavedText,
                               std::string("f") + kNotSavedText,
                           }));
  EXPECT_TRUE(folders->filesIn(downloads + "/From Ana's iPhone").empty());
  // The two failed transfers have removed their temporary files and the refused offer left none,
  // so the cap minus two remain open.
  EXPECT_EQ(folders->filesIn(SimFolders::kIncomingFolder).size(), kMaxIncomingTransfers - 2);
}

TEST_F(FilesServiceTest, ReadErrorMidFileTellsThePhone) {
  folders->addFile("/home/user/flaky.bin", patternBytes(3 * kFileChunkSize));
  // The read fails after the offer has gone out, so the phone already expects the file. It must
  // get a notice in place of the end, since an end would make the partial file look complete.
  folders->failReadsAfter("/home/user/flaky.bin", 1);
  handle(MessageType::requestFile, encodeRecord(FileRequest{"/home/user/flaky.bin"}));
  EXPECT_EQ(link->count(MessageType::fileOffer), 1);
  EXPECT_EQ(link->count(MessageType::fileEnd), 0);
  EXPECT_EQ(noticeTexts(), std::vector<std::string>{std::string("flaky.bin") + kCouldNotReadText});
}

// A new session (the same phone reconnecting while live) ends the transfers of the connection it
// displaced, so they neither stay on the disk nor hold places under the cap.
TEST_F(FilesServiceTest, ANewSessionEndsTheTransfersOfTheOneBefore) {
  for (size_t i = 0; i < kMaxIncomingTransfers; ++i)
    handle(MessageType::fileOffer, encodeRecord(FileOffer{Uuid::random(), "stale", 10}));
  EXPECT_EQ(folders->filesIn(SimFolders::kIncomingFolder).size(), kMaxIncomingTransfers);
  // Called without connectionClosed first, so starting a session has to end the old transfers
  // itself.
  service->sessionStarted(false);
  scheduler.runUntilIdle();
  EXPECT_TRUE(folders->filesIn(SimFolders::kIncomingFolder).empty());
  // The cap was full a moment ago, so this file can be accepted only if the old transfers gave up
  // their places.
  receive("fresh.txt", toBytes("new"));
  // The single notice also shows that the ended transfers report nothing to the new session.
  EXPECT_EQ(noticeTexts(), std::vector<std::string>{"Saved fresh.txt to Downloads on your Mac."});
}

}  // namespace
}  // namespace tavlio
