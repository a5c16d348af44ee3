/*
 * Fetches the update feed over https, has readUpdateFeed() judge it against the built-in key and
 * version, and tells the model the result. makeUpdateCheck() builds one checker, arms its timers
 * and returns the closure for checks the user asks for; attachUpdateCheck() later gives that same
 * checker its model. The two meet through a static pointer, which also keeps the checker alive for
 * its timers.
 */
#include "app/ui/update_check.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "app/model/update_feed.h"
#include "base/base64.h"

namespace tavlio {
namespace {

constexpr int kFirstCheckMs = 60 * 1000;
constexpr int kDailyMs = 24 * 60 * 60 * 1000;
constexpr qint64 kMaxFeedBytes = 64 * 1024;

struct Checker {
  QUrl feed;
  Bytes key;
  // Weak, so the checker does not keep the model alive; before attachment or after the model is
  // gone, messages are dropped.
  std::weak_ptr<HostModel> model;
  QNetworkAccessManager* network = nullptr;
  QTimer* daily = nullptr;
  // Set while a request is under way; a check started meanwhile is dropped.
  bool busy = false;

  void tell(const std::string& text) {
    if (auto m = model.lock())
      m->tellUser(text);
  }

  // `asked` tells a check by the user from a timed one: a network error or "newest version" is
  // reported only to a user who asked.
  void check(bool asked) {
    if (busy)
      return;
    busy = true;
    QNetworkRequest request(feed);
    // Follows redirects but refuses one from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // A stalled transfer is aborted after 30 seconds; finished is then raised with an error, which
    // clears `busy`.
    request.setTransferTimeout(30 * 1000);
    QNetworkReply* reply = network->get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, asked] {
      // Cleared before any of the early returns, or one failure would block all later checks.
      busy = false;
      // Deleted later, since this runs inside the reply's own signal.
      reply->deleteLater();
      if (reply->error() != QNetworkReply::NoError) {
        if (asked)
          tell("Could not check for updates: " + reply->errorString().toStdString());
        return;
      }
      // Takes at most 65537 bytes, one over the limit, so a body that is too long differs from one
      // that just fits.
      QByteArray body = reply->read(kMaxFeedBytes + 1);
      auto offer = readUpdateFeed(std::string_view(body.constData(), size_t(body.size())), key,
                                  TAVLIO_VERSION);
      if (!offer) {
        tell("Could not check for updates: " + offer.error());
        return;
      }
      // Two layers: the outer result says whether the feed could be read, the inner one whether it
      // offers anything newer.
      if (!offer->has_value()) {
        if (asked)
          tell(std::string("Tavlio ") + TAVLIO_VERSION + " is the newest version.");
        return;
      }
      const UpdateOffer& o = **offer;
      tell("Tavlio " + o.version +
           " is available. Update it through your package manager, or get it from " + o.url);
      // A timed check must not open a browser unasked.
      if (asked)
        QDesktopServices::openUrl(QUrl(QString::fromStdString(o.url)));
    });
  }
};

std::shared_ptr<Checker>& theChecker() {
  static std::shared_ptr<Checker> checker;
  return checker;
}

}  // namespace

std::function<void()> makeUpdateCheck(std::shared_ptr<SerialQueue>) {
  QUrl feed(QStringLiteral(TAVLIO_UPDATE_FEED_URL));
  auto key = base64Decode(TAVLIO_UPDATE_KEY);
  // Only a feed over https with a whole key turns updates on.
  if (feed.isEmpty() || feed.scheme() != QStringLiteral("https") || !key || key->size() != 32)
    return nullptr;
  auto checker = std::make_shared<Checker>();
  checker->feed = feed;
  checker->key = *key;
  checker->network = new QNetworkAccessManager();
  checker->daily = new QTimer();
  checker->daily->setInterval(kDailyMs);
  QObject::connect(checker->daily, &QTimer::timeout, [c = checker.get()] { c->check(false); });
  // The daily timer starts only after the first check, so checks fall at 1 minute, then 24 hours
  // and 1 minute, and so on.
  QTimer::singleShot(kFirstCheckMs, checker->daily, [c = checker.get()] {
    c->check(false);
    c->daily->start();
  });
  theChecker() = checker;
  return [checker] { checker->check(true); };
}

void attachUpdateCheck(const std::shared_ptr<HostModel>& model) {
  // Does nothing when updates are off, so the caller need not ask first.
  if (auto& c = theChecker())
    c->model = model;
}

}  // namespace tavlio
