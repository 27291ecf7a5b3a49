/*
 * Sends a login POST through libcurl and keeps what came back. Each post builds its own handle,
 * header list and reply; the callbacks fill that reply and a Transfer record while
 * curl_easy_perform runs. Afterwards the result code and the status-line flag decide between a
 * stored reply and a TransportError. The stored reply stays available until close() drops it, and
 * a closed connection cannot post again.
 */
#include "net/login_connection.h"

#include <stdexcept>

#include "net/curl_setup.h"
#include "net/transport_error.h"

namespace fzw {

namespace {

// A login reply is a small JSON object; anything larger is not one.
constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

// State shared by both callbacks for one transfer. It does not own the reply, which must outlive
// curl_easy_perform.
struct Transfer {
  LoginReply* reply;
  bool statusLineSeen = false;
  bool bodyTooLarge = false;
};

size_t takeHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // libcurl hands over one header line per call, without a closing zero, so the length is checked
  // before the first five characters are compared.
  if (bytes >= 5 && std::string(data, 5) == "HTTP/") transfer->statusLineSeen = true;
  return bytes;
}

size_t takeBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // The check comes before the append, so the body never grows past the limit; exactly
  // kMaxReplyBytes is still accepted.
  if (transfer->reply->body.size() + bytes > kMaxReplyBytes) {
    transfer->bodyTooLarge = true;
    return 0;  // aborts the transfer
  }
  transfer->reply->body.append(data, bytes);
  return bytes;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    // When curl_slist_append fails it leaves the existing list alone, so `list` is overwritten
    // only on success and the destructor can still free the earlier lines.
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) throw std::bad_alloc();
    list = grown;
  }
};

bool hasHeader(const HttpHeaders& headers, const std::string& name) {
  for (const auto& header : headers) {
    // Equal lengths make every index below valid for both strings.
    if (header.first.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(header.first[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return true;
  }
  return false;
}

std::string hostInUrl(const std::string& host) {
  // A colon in the host means an IPv6 literal, which needs brackets to keep it apart from the
  // port: "::1" with port 8443 becomes "[::1]:8443".
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The server ended the exchange without a readable status line: it closed the connection
// without answering, or answered with something that is not HTTP (libcurl refuses that as an
// HTTP/0.9 reply).
bool endedWithoutStatusLine(CURLcode code, bool requestSent, bool statusLineSeen) {
  // Before any request bytes are out, the same error codes mean that setting up the connection
  // failed, which post() reports as a TransportError.
  if (statusLineSeen || !requestSent) return false;
  return code == CURLE_GOT_NOTHING || code == CURLE_WEIRD_SERVER_REPLY ||
         code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_RECV_ERROR;
}

}  // namespace

LoginConnection::LoginConnection(HostPort server, LoginTimeLimits limits)
    : server_(std::move(server)), limits_(limits) {}

LoginConnection::~LoginConnection() {
  close();
}

void LoginConnection::close() {
  // Nothing sets this back to true, so a later post() throws. No network handle is left to release
  // here, because each one lives only inside post().
  open_ = false;
  reply_.reset();
}

const LoginReply& LoginConnection::reply() const {
  if (!reply_) throw std::logic_error("the login connection holds no reply");
  return *reply_;
}

std::string LoginConnection::hostHeaderValue(const HostPort& server) {
  std::string value = hostInUrl(server.host);
  if (server.port != 443) value += ":" + std::to_string(server.port);
  return value;
}

void LoginConnection::post(const std::string& path, const HttpHeaders& headers,
                           const std::string& body) {
  if (!open_) throw std::logic_error("the login connection is closed");
  ensureCurlInitialised();
  const std::string url =
      "https://" + hostInUrl(server_.host) + ":" + std::to_string(server_.port) + path;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) throw TransportError(url, "cannot create an HTTP handle");
  CURL* h = handle.get();

  // Every header is ours, in our order; the empty "Accept:" and "Expect:" keep libcurl from
  // adding its own.
  HeaderList lines;
  lines.add("Host: " + hostHeaderValue(server_));
  lines.add("Accept-Encoding: identity");
  lines.add("Content-Length: " + std::to_string(body.size()));
  for (const auto& [name, value] : headers) lines.add(name + ": " + value);
  // For a POST libcurl would add a form Content-Type by itself; a name with nothing after the
  // colon removes that header.
  if (!hasHeader(headers, "Content-Type")) lines.add("Content-Type:");
  lines.add("Accept:");
  lines.add("Expect:");

  // Filled apart from reply_ and moved there only at the end, so a post that throws leaves reply_
  // unchanged.
  auto reply = std::make_unique<LoginReply>();
  Transfer transfer{reply.get()};
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  applyCommonCurlOptions(h);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  applyProxyFor(h, url);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  // A redirect is not followed; its status is handed to the caller like that of other replies.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl does not copy the body or the header list, so both must stay alive until
  // curl_easy_perform returns. The explicit size lets the body contain zero bytes.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines.list);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // The option takes whole seconds, so the limit is rounded up: 1500 ms gives 2499 / 1000 = 2, and
  // 500 ms gives 1 rather than 0, which would turn the check off.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>((limits_.stall.count() + 999) / 1000));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, takeHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, takeBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

  const CURLcode code = curl_easy_perform(h);
  long requestBytes = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestBytes);
  // A transfer that broke after the status line still yields a reply, with its status and the part
  // of the body that arrived; bodyComplete is then false.
  if (code == CURLE_OK || transfer.statusLineSeen) {
    reply->hasStatusLine = true;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply->status);
    reply->bodyComplete = code == CURLE_OK && !transfer.bodyTooLarge;
  } else if (!endedWithoutStatusLine(code, requestBytes > 0, transfer.statusLineSeen)) {
    throw TransportError(url, curlFailureText(code, errorBuffer));
  }
  reply_ = std::move(reply);
}

}  // namespace fzw
