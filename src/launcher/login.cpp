#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "accounts/saved_logins_store.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/texts.h"
#include "launcher/fzw_launcher.h"
#include "launcher/reply_of_kind.h"
#include "net/form_encoding.h"
#include "net/login_connection.h"

namespace fzw {

namespace {

using Json = nlohmann::json;

const char* const kFormContentType = "application/x-www-form-urlencoded";

// The two-step and queue forms carry no User-Agent.
HttpHeaders contentTypeOnly() {
  return {{"Content-type", kFormContentType}};
}

// A new connection per exchange: the POST goes out now, its reply is read by the next state.
void postLoginForm(FZWLauncher& launcher, const FormFields& fields, const HttpHeaders& headers) {
  const Settings& s = settings();
  launcher.connection = std::make_unique<LoginConnection>(s.SSLConnection);
  launcher.connection->post(s.LoginPostLocation, headers, formEncode(fields));
}

void postError(FZWLauncher& launcher, const std::string& text) {
  launcher.sendOutput(LauncherMessage::with(LAUNCHER_ERROR, {text}));
}

void postStatus(FZWLauncher& launcher, const std::string& text) {
  launcher.sendOutput(LauncherMessage::with(LAUNCHER_STATUS, {text}));
}

// A reply that is JSON but not an object is a failure the states do not handle.
void requireObject(const LoginReplyFields& reply) {
  if (!reply.isObject()) throw std::runtime_error("the account server's reply is not an object");
}

// "success" as text; nothing when it has another JSON type, which then matches no known value.
std::optional<std::string> successOf(const LoginReplyFields& reply) {
  const Json* member = reply.find("success");
  if (!member) return std::string("false");
  if (!member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// A member that is used as text: the fallback when absent, a failure when of another type.
std::string textMember(const LoginReplyFields& reply, const char* key,
                       const std::string& fallback) {
  const Json* member = reply.find(key);
  if (!member) return fallback;
  if (!member->is_string()) {
    throw std::runtime_error(std::string("the account server's reply member \"") + key +
                             "\" is not text");
  }
  return member->get<std::string>();
}

// A token: null when absent or null, a failure when of another type.
std::optional<std::string> tokenMember(const LoginReplyFields& reply, const char* key) {
  const Json* member = reply.find(key);
  if (!member || member->is_null()) return std::nullopt;
  return textMember(reply, key, std::string());
}

std::int64_t wholeNumberFromText(const std::string& text) {
  const std::size_t digitsFrom = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  const bool allDigits =
      text.size() > digitsFrom && std::all_of(text.begin() + digitsFrom, text.end(),
                                              [](char c) { return c >= '0' && c <= '9'; });
  if (!allDigits) throw std::runtime_error("the queue wait \"eta\" is not a whole number");
  try {
    return std::stoll(text);
  } catch (const std::out_of_range&) {
    throw std::runtime_error("the queue wait \"eta\" is out of range");
  }
}

// The queue wait in whole seconds: numbers truncated towards zero, texts of digits read as
// decimal numbers, 5 when absent.
std::int64_t etaSeconds(const LoginReplyFields& reply) {
  const Json* member = reply.find("eta");
  if (!member) return 5;
  if (member->is_number_integer() && !member->is_number_unsigned()) {
    return member->get<std::int64_t>();
  }
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw std::runtime_error("the queue wait \"eta\" is out of range");
    }
    return static_cast<std::int64_t>(value);
  }
  if (member->is_number_float()) {
    const double truncated = std::trunc(member->get<double>());
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!(std::fabs(truncated) < 9223372036854775808.0)) {
      throw std::runtime_error("the queue wait \"eta\" is out of range");
    }
    return static_cast<std::int64_t>(truncated);
  }
  if (member->is_string()) return wholeNumberFromText(member->get<std::string>());
  throw std::runtime_error("the queue wait \"eta\" is not a whole number");
}

// The server's banner; a banner that is null or not text counts as none, so that a type slip
// on the server shows the launcher's own text instead of ending the launcher.
std::string bannerOr(const LoginReplyFields& reply, const std::string& fallback) {
  const Json* member = reply.find("banner");
  if (!member || !member->is_string()) return fallback;
  return member->get<std::string>();
}

// The refusal text: the server's banner, or the launcher's own when it sent none.
std::string refusalText(const LoginReplyFields& reply) {
  return bannerOr(reply, texts::ERR_InvalidLogin);
}

// Whole seconds as a duration, saturated so that no wait overflows the clock's arithmetic.
std::chrono::milliseconds secondsToWait(std::int64_t seconds) {
  constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max() / 1000;
  return std::chrono::milliseconds(std::min(seconds, kLongest) * 1000);
}

}  // namespace

HttpHeaders FZWLauncher::HEADERS() {
  return {{"Content-type", kFormContentType}, {"User-Agent", settings().UserAgent}};
}

void FZWLauncher::pause(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

void FZWLauncher::enterSubmitCredentials(const std::string& username, const std::string& password,
                                         bool rememberMe) {
  postStatus(*this, texts::GUI_Authing);
  const std::optional<std::string> savedCookie = get_cookie_for_login(username);
  // The window puts a saved account's cookie into the password box: a password equal to the
  // saved cookie means the player picked that account.
  const bool cookieLogin = savedCookie && *savedCookie == password;
  if (cookieLogin) {
    postLoginForm(*this, {{"cookie", *savedCookie}}, HEADERS());
    request("RememberMeLogin");
    return;
  }
  postLoginForm(*this,
                {{"username", username},
                 {"password", password},
                 {"persistent", rememberMe ? "true" : "false"}},
                HEADERS());
  request("LoginResponse");
}

std::optional<LoginReplyFields> FZWLauncher::parseWebServerResponse() {
  if (!connection) throw std::logic_error("no login exchange to read a reply from");
  const LoginReply& reply = connection->reply();
  if (!reply.hasStatusLine || reply.status == 503) {
    postError(*this, std::string("ERR006: ") + texts::ERR_AccServerDown);
    credentials.reset();
    request("GetCredentials");
    return std::nullopt;
  }
  if (reply.status != 200) {
    postError(*this, "ERR002: " + texts::nonOkResponse(reply.status));
    credentials.reset();
    request("GetCredentials");
    return std::nullopt;
  }
  std::optional<LoginReplyFields> parsed =
      reply.bodyComplete ? LoginReplyFields::parse(reply.body) : std::nullopt;
  if (!parsed) {
    postError(*this, std::string("ERR001: ") + texts::ERR_JSONParseError);
    request("Off");
    return std::nullopt;
  }
  connection->close();
  connection.reset();
  return parsed;
}

void FZWLauncher::enterRememberMeLogin() {
  const auto reply = parseWebServerResponse();
  if (!reply) return;
  requireObject(*reply);
  if (successOf(*reply) != "true") {
    postError(*this, refusalText(*reply));
    credentials.reset();
    request("GetCredentials");
    return;
  }
  const std::string server = textMember(*reply, "gameserver", "no-server");
  if (server == "no-server") {
    postError(*this, refusalText(*reply));
    credentials.reset();
    request("GetCredentials");
    return;
  }
  if (!credentials) throw std::logic_error("a remembered login without credentials");
  // The cookie that was sent stays the play cookie; the reply's own "cookie" is not read.
  cookie = credentials->password;
  gameserver = server;
  request("LaunchGame");
}

void FZWLauncher::enterLoginResponse() {
  const auto reply = parseWebServerResponse();
  if (!reply) return;
  requireObject(*reply);
  const std::optional<std::string> success = successOf(*reply);
  if (success == "true") {
    cookie = textMember(*reply, "cookie", "NoCookieGiven");
    gameserver = textMember(*reply, "gameserver", "NoServerGiven");
    request("LaunchGame");
  } else if (success == "false") {
    postError(*this, refusalText(*reply));
    sendOutput(LauncherMessage::bare(LAUNCHER_CLEAR_PASSWORD));
    credentials.reset();
    request("GetCredentials");
  } else if (success == "partial") {
    authToken = tokenMember(*reply, "responseToken");
    authBanner = bannerOr(*reply, "");
    request("GetTFACode");
  } else if (success == "delayed") {
    const std::int64_t eta = etaSeconds(*reply);
    postStatus(*this, texts::queueStatus(eta));
    queueToken = tokenMember(*reply, "queueToken");
    request("Delayed", {eta});
  } else {
    // An answer this launcher does not know: it stops here, leaving the window as it is.
    getLogger().warning("The account server's reply has an unknown \"success\" value");
  }
}

void FZWLauncher::enterGetTFACode() {
  if (!authToken) {
    postError(*this, std::string("ERR005: ") + texts::ERR_TFAWithoutToken);
    request("Off");
    return;
  }
  postStatus(*this, "");
  sendOutput(
      LauncherMessage::with(LAUNCHER_REQUEST_TFA, {authBanner ? Value(*authBanner) : Value()}));
  appToken = waitForReply<TwoStepCode>(input, "GetTFACode");
  if (!appToken) {
    credentials.reset();
    request("GetCredentials");
    return;
  }
  request("SubmitTFACode");
}

void FZWLauncher::enterSubmitTFACode() {
  postStatus(*this, texts::GUI_Authing);
  if (!appToken || !authToken) throw std::logic_error("a two-step code without its token");
  postLoginForm(*this, {{"appToken", *appToken}, {"authToken", *authToken}}, contentTypeOnly());
  request("LoginResponse");
}

void FZWLauncher::enterDelayed(std::int64_t timeDelay) {
  if (!queueToken) {
    postError(*this, std::string("ERR007: ") + texts::ERR_DelayWithoutToken);
    request("Off");
    return;
  }
  pause(secondsToWait(std::max<std::int64_t>(timeDelay, 1)));
  request("CheckQueue");
}

void FZWLauncher::enterCheckQueue() {
  if (!queueToken) throw std::logic_error("a queue check without a queue token");
  postLoginForm(*this, {{"queueToken", *queueToken}}, contentTypeOnly());
  request("LoginResponse");
}

}  // namespace fzw
