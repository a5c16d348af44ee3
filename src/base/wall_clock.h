// Wall-clock dates (paired at, last seen), injectable so tests control them.
#pragma once

namespace tavlio {

// Seconds between 1970-01-01 and 2001-01-01 00:00:00 UTC, the wire protocol's date origin.
inline constexpr double kUnixTo2001 = 978307200.0;

class WallClock {
 public:
  virtual ~WallClock() = default;
  // Seconds since 1970-01-01 00:00:00 UTC.
  virtual double unixNow() const = 0;
  // Seconds since 2001-01-01 00:00:00 UTC, as dates travel on the wire and in stores.
  double referenceNow() const { return unixNow() - kUnixTo2001; }
};

class SystemWallClock : public WallClock {
 public:
  double unixNow() const override;
};

class FixedWallClock : public WallClock {
 public:
  explicit FixedWallClock(double unixSeconds) : t_(unixSeconds) {}
  double unixNow() const override { return t_; }
  void set(double unixSeconds) { t_ = unixSeconds; }
  void advance(double seconds) { t_ += seconds; }

 private:
  double t_;
};

}  // namespace tavlio
