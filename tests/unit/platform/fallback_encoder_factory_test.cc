/*
 * Checks which back ends FallbackEncoderFactory asks for a given EncoderSpecification, and what it
 * returns when they fail. Chain builds the factory from fake back ends that share one log, and its
 * make method reduces each outcome to a string: the name of the back end that answered, or a
 * status. Comparing both the string and the log shows the result as well as the order of the
 * attempts.
 */
#include "platform/fallback_encoder_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavlio {
namespace {

// Stands in for a real encoder; its name tells Chain::make which back end produced it.
class NullEncoder : public VideoEncoder {
 public:
  explicit NullEncoder(std::string name) : name(std::move(name)) {}
  int32_t setProperties(const EncoderProperties&) override { return 0; }
  int32_t prepareToEncode() override { return 0; }
  int32_t setAverageBitrate(int64_t) override { return 0; }
  int32_t encode(PixelBufferRef, double, bool, EncoderOutputHandler) override { return 0; }
  void completeFrames() override {}
  void invalidate() override {}
  std::string name;
};

// A back end that either works or fails with its own status, and logs every attempt.
class FakeBackend : public VideoEncoderFactory {
 public:
  FakeBackend(std::string name, int32_t status, std::vector<std::string>* log)
      : name_(std::move(name)), status_(status), log_(log) {}
  Result<std::unique_ptr<VideoEncoder>, int32_t> create(int, int, EncoderSpecification) override {
    // Logged before the status is checked, so failed attempts show up in the log too.
    log_->push_back(name_);
    if (status_ != 0)
      return unexpected(status_);
    return std::unique_ptr<VideoEncoder>(std::make_unique<NullEncoder>(name_));
  }

 private:
  std::string name_;
  int32_t status_;
  std::vector<std::string>* log_;
};

// Differs from the statuses the fake back ends use, so seeing -40 shows that the factory supplied
// it itself.
constexpr int32_t kNotFound = -40;

struct Chain {
  // The back ends keep a pointer to this log, so it is declared before the factory and outlives
  // it. Moving a Chain would leave them pointing at the old object's log.
  std::vector<std::string> log;
  std::unique_ptr<FallbackEncoderFactory> factory;

  // Each back end: name, status (0 works), hardware.
  Chain(std::initializer_list<std::tuple<const char*, int32_t, bool>> backends) {
    std::vector<FallbackEncoderFactory::Choice> choices;
    for (auto [name, status, hardware] : backends)
      choices.push_back({std::make_shared<FakeBackend>(name, status, &log), hardware});
    factory = std::make_unique<FallbackEncoderFactory>(std::move(choices), kNotFound);
  }

  // The name of the encoder made, or the failure status as text.
  std::string make(EncoderSpecification spec) {
    auto made = factory->create(640, 480, spec);
    if (!made.ok())
      return "status " + std::to_string(made.error());
    // The cast relies on the factory handing back the very object FakeBackend made, which is a
    // NullEncoder. The name is copied out before the encoder is destroyed.
    return static_cast<NullEncoder&>(*made.value()).name;
  }
};

TEST(FallbackEncoderFactoryTest, HardwareSpecificationsTryHardwareInOrderAndNeverSoftware) {
  Chain chain{{"vaapi", -5, true}, {"nvenc", 0, true}, {"x264", 0, false}};
  EXPECT_EQ(chain.make(EncoderSpecification::lowLatencyHardware), "nvenc");
  EXPECT_EQ(chain.log, (std::vector<std::string>{"vaapi", "nvenc"}));

  Chain noHardware{{"vaapi", -5, true}, {"nvenc", -7, true}, {"x264", 0, false}};
  // The last failure is the one reported.
  EXPECT_EQ(noHardware.make(EncoderSpecification::hardware), "status -7");
  EXPECT_EQ(noHardware.log, (std::vector<std::string>{"vaapi", "nvenc"}));
}

TEST(FallbackEncoderFactoryTest, SoftwareSpecificationAsksOnlyTheSoftwareEncoder) {
  // vaapi would succeed here, so its absence from the log shows it was passed over because of the
  // specification, not because of a failure.
  Chain chain{{"vaapi", 0, true}, {"x264", 0, false}};
  EXPECT_EQ(chain.make(EncoderSpecification::none), "x264");
  EXPECT_EQ(chain.log, (std::vector<std::string>{"x264"}));
}

TEST(FallbackEncoderFactoryTest, AFailedHardwareEncoderIsNotProbedAgainButSoftwareIs) {
  Chain chain{{"vaapi", -5, true}, {"x264", -9, false}};
  EXPECT_EQ(chain.make(EncoderSpecification::lowLatencyHardware), "status -5");
  // vaapi failed in the call above and is now skipped. With no hardware left to try, the answer is
  // the not-found status rather than the earlier -5.
  EXPECT_EQ(chain.make(EncoderSpecification::hardware), "status -40");
  EXPECT_EQ(chain.make(EncoderSpecification::none), "status -9");
  EXPECT_EQ(chain.make(EncoderSpecification::none), "status -9");
  // Three back end calls for four requests: vaapi once, x264 for each software request.
  EXPECT_EQ(chain.log, (std::vector<std::string>{"vaapi", "x264", "x264"}));
}

TEST(FallbackEncoderFactoryTest, NoChoiceForTheSpecificationGivesNotFound) {
  Chain chain{{"x264", 0, false}};
  EXPECT_EQ(chain.make(EncoderSpecification::hardware), "status -40");
  EXPECT_TRUE(chain.log.empty());
}

}  // namespace
}  // namespace tavlio
