/*
 * Turns the command line into a DevServerOptions value and holds the help text. Parsing starts
 * from the defaults, then walks the arguments once, with a table that maps each option taking a
 * value to a function that stores it. Bad input of any kind found here leaves as a UsageError
 * whose message names the option or argument, which lets main tell a usage mistake from a failure
 * at run time.
 */
#include "devserver_options.h"

#include <functional>
#include <map>

#include "switchboard.h"

namespace fzw::devserver {

namespace {

// The whole text must be a number: for "80x" std::stoi reads two characters of three, so used
// differs from the size and the port is refused.
int parsePort(const std::string& text) {
  std::size_t used = 0;
  int port = -1;
  try {
    port = std::stoi(text, &used);
  } catch (const std::exception&) {
    // Folds text that is no number, or one too large for an int, into the same check and message
    // as a port out of range.
    used = 0;
  }
  if (used == 0 || used != text.size() || port < 0 || port > 65535) {
    throw UsageError("--port " + text + ": give a port from 0 to 65535 (0: any free port)");
  }
  return port;
}

// Rewords a parse failure as a UsageError that starts with the option's name, since the rule
// parser does not know which option its text came from.
std::pair<std::string, long long> parseRuleOption(const std::string& option,
                                                  const std::string& text) {
  try {
    return Switchboard::parseRule(text);
  } catch (const std::invalid_argument& error) {
    throw UsageError(option + " " + error.what());
  }
}

}  // namespace

// Used both for writing the certificate and for telling the user where it is, so the two agree as
// long as both go through here.
std::filesystem::path DevServerOptions::caPath() const {
  if (caOut) return *caOut;
  if (stateDir) return *stateDir / "ca.pem";
  return "fzw-devserver-ca.pem";
}

// Splits the text into a leading number and a unit: "500k" gives 500 and "k", so 500 * 1024 =
// 512000. "65536" leaves an empty unit, whose factor is 1.
std::uint64_t parseRate(const std::string& text) {
  std::size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  const std::string unit = used == 0 ? text : text.substr(used);
  static const std::map<std::string, std::uint64_t> factors = {
      {"", 1}, {"k", 1024}, {"K", 1024}, {"M", 1024 * 1024}};
  // The whole rest must be a known unit, so "2MB" is refused: "MB" is not in the table.
  auto factor = factors.find(unit);
  // std::stoull accepts a minus sign and wraps the value around, so "-1" would pass as a huge rate
  // without the last test. That test is reached only when something was parsed, so front() never
  // sees an empty string.
  if (used == 0 || factor == factors.end() || text.front() == '-') {
    throw UsageError("--rate " + text + ": give bytes a second, e.g. 65536, 500k or 2M");
  }
  return value * factor->second;
}

// Options may come in any order. A repeated single-value option keeps its last value, while
// --name, --status and --delay add to their lists in the order given.
DevServerOptions parseDevServerOptions(const std::vector<std::string>& arguments,
                                       const std::filesystem::path& dataDir,
                                       const std::string& launcherVersion) {
  DevServerOptions o;
  o.accounts = dataDir / "demo_accounts.json";
  o.site = dataDir / "site";
  o.launcherVersion = launcherVersion;
  // The functions write into o by reference, so the table must not outlive this call. An option
  // added here also needs its line in devServerUsage, which is kept by hand.
  const std::map<std::string, std::function<void(const std::string&)>> withValue = {
      {"--content", [&](const std::string& v) { o.content = v; }},
      {"--accounts", [&](const std::string& v) { o.accounts = v; }},
      {"--site", [&](const std::string& v) { o.site = v; }},
      {"--bind", [&](const std::string& v) { o.bind = v; }},
      {"--port", [&](const std::string& v) { o.port = parsePort(v); }},
      {"--name", [&](const std::string& v) { o.names.push_back(v); }},
      {"--ca-out", [&](const std::string& v) { o.caOut = v; }},
      {"--state-dir", [&](const std::string& v) { o.stateDir = v; }},
      {"--ready-file", [&](const std::string& v) { o.readyFile = v; }},
      {"--launcher-version", [&](const std::string& v) { o.launcherVersion = v; }},
      {"--rate", [&](const std::string& v) { o.contentRate = parseRate(v); }},
      {"--status",
       [&](const std::string& v) {
         auto [path, code] = parseRuleOption("--status", v);
         // Checked while the code is still a long long, so the cast to int below cannot change the
         // value. The limits are inclusive: 100 and 599 pass, 0 and 600 do not.
         if (code < 100 || code > 599) throw UsageError("--status " + v + ": not an HTTP status");
         o.statusRules.emplace_back(path, static_cast<int>(code));
       }},
      {"--delay",
       [&](const std::string& v) {
         auto [path, ms] = parseRuleOption("--delay", v);
         o.delayRules.emplace_back(path, std::chrono::milliseconds(ms));
       }},
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      // Parsing goes on after --help, so a later unknown argument is still reported as an error
      // instead of the help being shown.
      o.showHelp = true;
    } else if (argument == "-q" || argument == "--quiet") {
      o.quiet = true;
    } else if (argument == "--print-accounts") {
      o.printAccounts = true;
    } else if (auto option = withValue.find(argument); option != withValue.end()) {
      if (i + 1 == arguments.size()) throw UsageError(argument + " needs a value");
      // Steps over the value so the loop does not read it as an option. The value is taken as it
      // stands, even if it starts with a dash: "--site -q" sets the site to "-q".
      option->second(arguments[++i]);
    } else {
      throw UsageError("unknown argument " + argument);
    }
  }
  return o;
}

// A raw string, so line breaks and indentation are printed exactly as written here. The defaults
// it quotes, such as port 8443, repeat the initial values in DevServerOptions and must change with
// them.
std::string devServerUsage() {
  return R"(Usage: fzw-devserver [options]

Plays every server the launcher talks to, over HTTPS on one port, with a CA made at start:
  POST /api/login?format=json        account server (password, cookie, two-step, queue forms)
  GET  /api/mirrors, /mirrors.txt, /patches/   the mirror list of the content tree
  GET  /content/...                  the mirror: manifest, compressed files, patches
  GET  /news/launcher, /news/..., /assets/...   the news page and what it links to
  GET  /launcher/{linux,mac,windows}/fzw_launcher.json   launcher-info documents
  GET  /, /download, /status         web site pages
  /control                           switches, from loopback only (see below)
Point the launcher at it with FIZZWICK_WEB_HOST, FIZZWICK_DOWNLOAD_HOST and
FIZZWICK_CONTENT_HOST = 127.0.0.1:PORT, FIZZWICK_SITE_BASE = https://127.0.0.1:PORT and
SSL_CERT_FILE = the CA file.

Options:
  --content DIR           content tree made by fzw-publish (mirror paths answer 404 without)
  --accounts FILE         demo accounts (default: demo_accounts.json beside the sources)
  --site DIR              news pages, assets and web pages (default: site/ beside the sources)
  --bind ADDRESS          address to listen on (default 127.0.0.1)
  --port N                port (default 8443; 0 picks a free one)
  --name NAME             one more name for the server certificate (repeatable)
  --ca-out FILE           where to write the CA certificate (PEM) for SSL_CERT_FILE
                          (default: STATE/ca.pem, else ./fzw-devserver-ca.pem)
  --state-dir DIR         keeps the digests of remembered logins across restarts
  --ready-file FILE       written with the port once connections are taken
  --launcher-version V    version the launcher-info documents announce (default: the
                          launcher's own, so no update is offered)
  --status PATH=CODE      answer CODE to PATH; PATH ending in * matches a prefix (repeatable)
  --delay PATH=MS         wait MS milliseconds before answering PATH (repeatable)
  --rate BYTES            bytes a second for each transfer below /content/ (65536, 500k, 2M)
  --print-accounts        print the demo accounts and exit
  -q, --quiet             no request log
  -h, --help              show this text

Switches while it runs (POST, from loopback; each answers the switches as JSON):
  /control/status?path=/api/login&code=503     (code=0 removes the rule)
  /control/delay?path=/content/*&ms=2000       (ms=0 removes the rule)
  /control/launcher-version?version=1.6.0
  /control/rate?bytesPerSecond=65536           (0: unlimited)
  /control/reset                               back to the start-up state
  GET /control                                 the switches
Stop it with Ctrl-C or SIGTERM.
)";
}

}  // namespace fzw::devserver
