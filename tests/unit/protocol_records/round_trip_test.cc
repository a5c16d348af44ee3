// Every record survives encode then decode unchanged, including the extremes of each field type.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocol/json_codec.h"

namespace tavlio {
namespace {

// Takes sample values of the protocol records through encodeRecord and decodeRecord and compares
// what comes back with what went in. The shared helper expectRoundTrips makes the whole trip for a
// list of samples, so a test mostly supplies values. The samples are positional brace lists, so
// reordering a record's members changes what the values here mean. The last test leaves records
// aside and checks the enum names that the codec reads and writes.
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// The step of 37 shares no factor with 256, so values repeat only after 256 bytes and a shifted or
// lost byte shows up in a comparison. The cast wraps: with seed 7, index 7 gives 7 + 259 = 266,
// stored as 10.
Bytes filled(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = uint8_t(seed + i * 37);
  return b;
}

// Callers that pass a braced list must name T, since the compiler cannot deduce it from one; a
// ready vector such as failures needs no T.
template <typename T>
void expectRoundTrips(const std::vector<T>& samples) {
  for (size_t i = 0; i < samples.size(); ++i) {
    Bytes payload = encodeRecord(samples[i]);
    // An ASSERT returns from this helper only, so the calling test still goes on to its next
    // record type.
    ASSERT_FALSE(payload.empty()) << "sample " << i;
    std::optional<T> back = decodeRecord<T>(payload);
    // Has to stop here when decoding fails, because *back is read next and an empty optional must
    // not be dereferenced.
    ASSERT_TRUE(back.has_value()) << "sample " << i << ": " << toString(payload);
    EXPECT_TRUE(*back == samples[i]) << "sample " << i << ": " << toString(payload);
    // Encoding is deterministic: the decoded record writes the same bytes.
    EXPECT_EQ(encodeRecord(*back), payload) << "sample " << i;
  }
}

TEST(RecordRoundTrip, Handshake) {
  // The third name mixes non-ASCII text with a quote, a backslash and control characters, which
  // JSON strings must escape.
  expectRoundTrips<ClientHandshake>({
      {2, "6BA7B810-phone", "Ana's phone", filled(32, 1), filled(32, 2)},
      {kMin64, "", "", {}, {}},
      {kMax64, "id", "名前 \"quoted\" \\ \n\t\u0001", filled(1, 9), filled(2, 8)},
  });
  expectRoundTrips<HostHandshake>({
      {2, "HOST", "Mac", filled(32, 3), filled(32, 4), filled(64, 5), true},
      {2, "", "", {}, {}, {}, false},
  });
  // The second sample is a proof with an empty signature: the outer braces are the record, the
  // inner ones its bytes.
  expectRoundTrips<ClientProof>({{filled(64, 6)}, {{}}});
  std::vector<HandshakeFailure> failures;
  // The list is written by hand, so a new reason is tried here only once it is added.
  for (auto r : {HandshakeFailureReason::versionMismatch, HandshakeFailureReason::denied,
                 HandshakeFailureReason::timedOut, HandshakeFailureReason::badSignature,
                 HandshakeFailureReason::notAcceptingNewDevices,
                 HandshakeFailureReason::busyPairing, HandshakeFailureReason::pairNearbyFirst})
    failures.push_back({r});
  expectRoundTrips(failures);
  // An absent address and an empty one are different values and must not turn into each other.
  expectRoundTrips<Authorized>({
      {"HOST", "Mac", true, "100.64.0.1"},
      {"HOST", "Mac", false, std::nullopt},
      {"", "", false, ""},
  });
}

TEST(RecordRoundTrip, SessionAndDisplay) {
  double denormal = std::numeric_limits<double>::denorm_min();
  // These doubles return equal only if enough digits are written and tiny values are not flushed
  // to zero; 2.0 / 3.0 has no exact decimal form.
  expectRoundTrips<SessionConfig>({
      {393, 852, 3, 60, PictureQuality::automatic, true, ScreenMode::beside},
      {0.1, 1e300, denormal, 0, PictureQuality::sharper, false, ScreenMode::onlyThisScreen},
      {-1e-300, -1.5, 2.0 / 3.0, kMax64, PictureQuality::dataSaver, false, ScreenMode::mirror},
  });
  expectRoundTrips<StreamInfo>(
      {{1179, 2556, 393, 852, 60, true}, {kMin64, kMax64, 0, 0, 0, false}});
  expectRoundTrips<AudioFormat>({{48000, 2}, {44100.5, 1}});
  // The last value is the next double above 1.0 and needs 17 significant digits; with fewer it
  // would read back as 1.0.
  expectRoundTrips<PointerState>({{0.25, 0.75}, {-0.1, 1.0000000000000002}});
  expectRoundTrips<TextFocus>({{true, 0.1, 0.2, 0.3, 0.4}, {false, 0, 0, 0, 0}});
  expectRoundTrips<ProbeResult>({{7, "text"}, {kMin64, ""}});
  expectRoundTrips<WindowControl>({{1, "close", 0.1, 0.2, 0.01, 0.02}});
  expectRoundTrips<WindowControls>({
      {3, {{1, "close", 0.1, 0.2, 0.01, 0.02}, {2, "zoom", 0.3, 0.2, 0.01, 0.02}}},
      {0, {}},
  });
  expectRoundTrips<ControlPress>({{3, 2}, {kMax64, kMin64}});
}

TEST(RecordRoundTrip, MacServices) {
  // The second and third samples keep missing bytes apart from present but empty ones.
  expectRoundTrips<AppInfo>({
      {std::numeric_limits<int32_t>::max(), "Mail", "com.example.mail", filled(300, 7), true},
      {std::numeric_limits<int32_t>::min(), "", "", std::nullopt, false},
      {1, "Empty icon", "x", Bytes{}, false},
  });
  // The first sample is an empty list. It is written as "[]", so it still passes the helper's
  // check for a non-empty payload.
  expectRoundTrips<AppList>({
      {},
      {{100, "Files", "org.example.files", std::nullopt, true},
       {200, "Term", "t", filled(4, 1), false}},
  });
  expectRoundTrips<AppActivation>({{4242}, {-1}});
  expectRoundTrips<AppAction>({{0, "New Window", "File", "⌘N"}});
  expectRoundTrips<AppActions>({
      {"Mail", 9, {{0, "New Message", "File", "⌘N"}, {1, "Reply", "Message", ""}}},
      {"", 0, {}},
  });
  expectRoundTrips<AppActionRequest>({{9, 1}});
  expectRoundTrips<FolderRequest>({{"/home/ana/Documents"}, {""}});
  // 0.0 is a real date and must not come back as absent. Dates count from 2001, so the negative
  // value, the Unix epoch, shows that earlier dates survive too.
  expectRoundTrips<FolderEntry>({
      {"a.txt", "/a.txt", false, 12, 0.0},
      {"b", "/b", true, 0, std::nullopt},
      {"c", "/c", false, kMax64, 788918400.123456},
      {"d", "/d", false, 0, -978307200.0},
  });
  expectRoundTrips<FolderListing>({
      {"/home/ana", "ana", "/home", {{"a", "/home/ana/a", false, 1, 1.5}}, std::nullopt},
      {"/", "/", std::nullopt, {}, "Permission denied"},
  });
  expectRoundTrips<FileRequest>({{"/tmp/x y.png"}});
  Uuid id = *Uuid::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  expectRoundTrips<FileOffer>({{id, "photo.jpg", 123456789}, {Uuid(), "", 0}});
  expectRoundTrips<FileEnd>({{id}});
  expectRoundTrips<ClipboardItem>({{"line 1\nline 2 \"q\" 😀", true}, {"", false}});
  expectRoundTrips<Notice>({
      {NoticeKind::screenRecordingMissing, "Allow screen recording"},
      {NoticeKind::accessibilityMissing, ""},
      {NoticeKind::shapedDisplayUnavailable, "x"},
      {NoticeKind::fileSaved, "Saved photo.jpg"},
      {NoticeKind::info, "i"},
  });
  expectRoundTrips<MacAlert>({{"lowBattery", true}});
  // The first member is optional, so 0 in the last sample has to stay distinct from the nullopt in
  // the one before.
  expectRoundTrips<MacStatus>({
      {87, true, false, true, false, 300, 240, "192.168.1.2", "10.0.0.2"},
      {std::nullopt, false, true, false, true, 0, 0, std::nullopt, std::nullopt},
      {0, false, false, false, false, kMin64, kMax64, std::nullopt, ""},
  });
  std::vector<CameraStatus> camera;
  for (auto s : {CameraState::starting, CameraState::live, CameraState::turnedOffOnMac,
                 CameraState::needsPermission, CameraState::lidClosed, CameraState::noCamera,
                 CameraState::failed})
    camera.push_back({s, std::nullopt});
  camera.push_back({CameraState::failed, "The camera stopped"});
  expectRoundTrips(camera);
}

TEST(RecordRoundTrip, EnumNamesAreTheCaseNamesAndReadBack) {
  // These names are the text that goes into the JSON, so renaming an enumerator changes the
  // protocol and not just the source.
  EXPECT_EQ(enumName(HandshakeFailureReason::notAcceptingNewDevices), "notAcceptingNewDevices");
  EXPECT_EQ(enumName(PictureQuality::dataSaver), "dataSaver");
  EXPECT_EQ(enumName(ScreenMode::onlyThisScreen), "onlyThisScreen");
  EXPECT_EQ(enumName(NoticeKind::shapedDisplayUnavailable), "shapedDisplayUnavailable");
  EXPECT_EQ(enumName(CameraState::turnedOffOnMac), "turnedOffOnMac");
  EXPECT_EQ(enumName(MacGesture::lockMac), "lockMac");
  EXPECT_EQ(enumName(MacGesture::missionControl), "missionControl");
  // Counts through the numeric values, so it relies on the enumerators running from 0 without gaps
  // and on lockMac being last; a gesture added after it would not be visited.
  for (int i = 0; i <= int(MacGesture::lockMac); ++i)
    EXPECT_EQ(enumFromName<MacGesture>(enumName(MacGesture(i))), MacGesture(i));
  for (int i = 0; i <= int(HandshakeFailureReason::pairNearbyFirst); ++i) {
    auto r = HandshakeFailureReason(i);
    EXPECT_EQ(enumFromName<HandshakeFailureReason>(enumName(r)), r);
  }
  // Names match exactly: a different case, an empty string or a trailing space gives nullopt and
  // not a nearest match.
  EXPECT_EQ(enumFromName<ScreenMode>("Beside"), std::nullopt);
  EXPECT_EQ(enumFromName<CameraState>(""), std::nullopt);
  EXPECT_EQ(enumFromName<NoticeKind>("info "), std::nullopt);
}

}  // namespace
}  // namespace tavlio
