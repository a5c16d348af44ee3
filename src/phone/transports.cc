/*
 * Picks the byte stream that carries the phone's connection: direct TCP without a via address,
 * otherwise a relay stream that makes its own WebSocket clients.
 */
#include "phone/transports.h"

#include "phone/relay_via_stream.h"
#include "phone/tcp_client_stream.h"
#include "phone/ws_client.h"

namespace tavlio {

std::unique_ptr<ByteStream> makeTransport(const CliOptions& options,
                                          AsioQueue& queue,
                                          const PhoneIdentity& identity,
                                          const std::string& room,
                                          const WallClock& clock) {
  if (options.via.empty())
    return std::make_unique<TcpClientStream>(queue, options.host, options.port);
  WsClientOptions ws;
  ws.caFile = options.caFile;
  AsioQueue* q = &queue;
  // The factory holds a copy of the options but only a pointer to the queue, which must outlive
  // it.
  return std::make_unique<RelayViaStream>(
      queue, [q, ws] { return makeWsClient(*q, ws); }, options.via, room, identity.key, clock);
}

}  // namespace tavlio
