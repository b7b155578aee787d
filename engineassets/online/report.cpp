/*
 * Gathers facts about the machine, the process, the locale and optionally the OpenGL driver into
 * one Map, posts it as JSON in a form field and turns the reply into a ReportOutcome.
 * sendReportHome builds, posts and settles on the calling thread and blocks until the request
 * ends. startReportHome builds on the calling thread too, but posts from a detached worker and
 * hands the outcome back through a shared future. postReport only reports what happened; ending
 * the process is left to settle.
 */
#include "engineassets/online/report.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "engineassets/online/json_value.h"
#include "engineassets/online/wire.h"
#include "engineassets/data/velapp.h"

namespace vantle {

std::string reportDefaultHost() {
  const char* h = std::getenv("VANTLE_REPORT_HOST");
  // A variable that is set but empty counts as unset, so the result is never an empty string.
  return (h && *h) ? h : "localhost:8000";
}

std::string reportDevHost() {
  const char* h = std::getenv("VANTLE_REPORT_DEV_HOST");
  // An empty result means no developer host is configured, which isLocalDevHost tests for.
  return (h && *h) ? h : "";
}

// Delegates first, so the back pointer is set last; the other constructor leaves it null.
Reporter::Reporter(VelApp& app) : Reporter(app.args, app.platform) { vantle = &app; }

Reporter::Reporter(LaunchArgs args, std::string platform)
    : host(reportDefaultHost()),
      dev_host(reportDevHost()),
      args_(std::move(args)),
      platform_(std::move(platform)) {
  print_report_info = args_.has("print-report-debug");
}

// Divides by 1024 until the magnitude drops below 1024 and prints the unit reached: 1536 fails the
// first test, becomes 1.5 and prints as "1.5KiB".
std::string Reporter::readableMemory(double number) {
  static const char* units[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei", "Zi"};
  char buf[64];
  for (const char* unit : units) {
    if (std::fabs(number) < 1024.0) {
      std::snprintf(buf, sizeof buf, "%3.1f%sB", number, unit);
      return buf;
    }
    number /= 1024.0;
  }
  // Reached after eight divisions, so for magnitudes from 1024 to the eighth power upwards.
  std::snprintf(buf, sizeof buf, "%.1fYiB", number);
  return buf;
}

bool Reporter::isLocalDevHost(const std::string& h, const std::string& dev) {
  // A substring search, so the default localhost:8000 goes over plain HTTP.
  if (h.find(":8000") != std::string::npos || h.find(":8080") != std::string::npos) return true;
  // The empty check keeps an unset developer host from matching an empty host.
  return !dev.empty() && h == dev;
}

// The first non-empty variable decides, even when it yields nothing: LC_ALL=C hides a LANG of
// en_GB. LANGUAGE may hold a list, of which the first entry counts.
std::optional<std::string> Reporter::localeLanguage() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string s = v;
    if (std::string(name) == "LANGUAGE") s = s.substr(0, s.find(':'));
    // Drops the character set and modifier, so en_GB.UTF-8 gives en_GB and C.UTF-8 is caught by
    // the test for "C" below.
    s = s.substr(0, s.find_first_of(".@"));
    if (s.empty() || s == "C" || s == "POSIX") return std::nullopt;
    return s;
  }
  return std::nullopt;
}

namespace {

// Figures from /proc/meminfo, in bytes.
std::optional<double> meminfo(const std::string& field) {
  std::ifstream f("/proc/meminfo");
  std::string name;
  double kb;
  std::string unit;
  // Reading the rest of the line each time swallows the unit, so the next read starts at a field
  // name. A file that cannot be opened ends the loop at once and gives nothing.
  while (f >> name >> kb) {
    std::getline(f, unit);
    if (name == field + ":") return kb * 1024.0;
  }
  return std::nullopt;
}

// Virtual and resident size of this process, in bytes.
std::optional<std::pair<double, double>> processMemory() {
  std::ifstream f("/proc/self/statm");
  double size = 0, resident = 0;
  if (!(f >> size >> resident)) return std::nullopt;
  // The kernel counts both sizes in pages, hence the multiplication.
  double page = double(::sysconf(_SC_PAGESIZE));
  return std::make_pair(size * page, resident * page);
}

// Write callback for libcurl, which may deliver the answer in several pieces. Returning less than
// it was given makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  auto* s = static_cast<std::string*>(out);
  if (s->size() + size * n > (1u << 16)) return 0;  // an answer is one character
  s->append(data, size * n);
  return size * n;
}

}  // namespace

Map Reporter::buildReport(bool with_opengl_data, const std::optional<std::string>& report_key) const {
  Map r;
  std::string key = "dev";
  // The launch argument wins over the caller's key, and "dev" is the last resort. An argument
  // without a string value is passed over.
  if (args_.has("reportkey") && std::holds_alternative<std::string>(*args_.get("reportkey")))
    key = args_.text("reportkey");
  else if (report_key)
    key = *report_key;
  r.set("reportkey", key);
  r.set("platform", platform_);
  // Memory figures that cannot be read are left out, whereas "lang" below is set even when no
  // language was found.
  if (auto t = meminfo("MemTotal")) r.set("mem_RAM_total", readableMemory(*t));
  if (auto a = meminfo("MemAvailable")) r.set("mem_RAM_available", readableMemory(*a));
  if (auto pm = processMemory()) {
    r.set("mem_RAM_vantle_used_phys", readableMemory(pm->second));
    r.set("mem_RAM_vantle_used_virt", readableMemory(pm->first));
  }
  auto lang = localeLanguage();
  r.set("lang", lang ? Value(*lang) : Value());
  if (with_opengl_data && !addOpenGLReportFields(r))
    G().debug("No OpenGL context: the report goes without OpenGL data");
  return r;
}

bool Reporter::settle(const ReportOutcome& outcome) const {
  if (outcome.accepted) return true;
  if (reportRequired()) {
    G().error("Exiting because reporting failed!", outcome.why);
    // If the exit function returns, the caller still gets false.
    processExit()(1);
  } else if (print_report_info) {
    G().log("Report not accepted:", outcome.why);
  }
  return false;
}

bool Reporter::sendReportHome(bool with_opengl_data, const std::optional<std::string>& report_key) {
  return settle(postReport(buildReport(with_opengl_data, report_key)));
}

std::shared_future<ReportOutcome> Reporter::startReportHome(bool with_opengl_data,
                                                           const std::optional<std::string>& report_key) {
  Map report = buildReport(with_opengl_data, report_key);
  if (print_report_info) G().log("Sending data to", host);
  // Shared ownership keeps the promise alive in the detached worker after this method has
  // returned.
  auto promise = std::make_shared<std::promise<ReportOutcome>>();
  std::shared_future<ReportOutcome> result = promise->get_future().share();
  // The worker keeps its own copy of the settings, so it may outlive this
  // object; the process may also end while it still waits for an answer.
  std::thread([poster = *this, report = std::move(report), promise] {
    ReportOutcome out;
    // An exception leaving the thread function would terminate the process, so it becomes a
    // refused outcome instead.
    try {
      out = poster.postReport(report, false);
    } catch (const std::exception& e) {
      out.why = e.what();
    }
    // Only a required report is settled by its caller (it may end the process).
    if (!poster.reportRequired()) poster.settle(out);
    // Set after settling, so whoever waits on the future finds an optional report already dealt
    // with.
    promise->set_value(out);
  }).detach();
  return result;
}

ReportOutcome Reporter::postReport(const Map& report, bool announce) const {
  auto fail = [](std::string why) { return ReportOutcome{false, std::move(why)}; };
  if (announce && print_report_info) G().log("Sending data to", host);
  const std::string json_text = online::valueToJson(Value(report)).dump();

  static std::once_flag curl_init;
  // Several workers may post at once, and libcurl's global setup must run just once.
  std::call_once(curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return fail("cannot start an HTTP client");

  const bool plain = isLocalDevHost(host, dev_host);
  if (plain) G().debug("HTTP localish connection");
  const std::string url = (plain ? "http://" : "https://") + host + "/api/report-receiver";
  char* escaped = curl_easy_escape(curl, json_text.c_str(), int(json_text.size()));
  const std::string body = std::string("report_data=") + (escaped ? escaped : "");
  curl_free(escaped);

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-type: application/x-www-form-urlencoded");
  headers = curl_slist_append(headers, "Accept: text/plain");
  std::string response;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps only the pointer, so body has to live until the transfer is over; the same goes
  // for the header list, freed after the perform call.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  // Keeps libcurl from using signals for timeouts, which do not mix with worker threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);

  if (print_report_info) G().log("posting report...");
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // A transport failure is reported first, since the status may still be 0 then.
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  if (print_report_info) {
    G().log("getting response...");
    G().log("reading response...");
    G().log("data recv:", response);
    G().log("closed and done");
  }
  // Accepted means status 200 and the single character "1", with surrounding whitespace ignored.
  if (status != 200 || wire::trim(response) != "1")
    return fail("status " + std::to_string(status) + ", answer " + quoteRepr(wire::trim(response)));
  return {true, ""};
}

}  // namespace vantle
