// The one-shot diagnostic report: a description of the player's machine,
// posted as a form to the maker's report endpoint.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "engineassets/data/helper.h"
#include "engineassets/data/value.h"

namespace vantle {

class VelApp;

// Report host settings (see docs/online.md):
//   VANTLE_REPORT_HOST      host[:port] of the endpoint (default localhost:8000)
//   VANTLE_REPORT_DEV_HOST  the developer's own host name, reached over plain HTTP
std::string reportDefaultHost();
std::string reportDevHost();

// What became of one posted report.
struct ReportOutcome {
  bool accepted = false;
  std::string why;  // the status and answer, or the network error, when not accepted
};

class Reporter {
 public:
  explicit Reporter(VelApp& app);
  // Without an application object (tools, tests).
  Reporter(LaunchArgs args, std::string platform);

  VelApp* vantle = nullptr;
  bool print_report_info = false;
  std::string host;      // from the setting at construction
  std::string dev_host;  // from the setting at construction
  long timeout_seconds = 30;

  // Builds and posts the report; true when it was accepted. With the launch
  // option only-run-with-report a failure ends the process with status 1.
  bool sendReportHome(bool with_opengl_data = true,
                      const std::optional<std::string>& report_key = std::nullopt);
  // The same, with the report built here (the OpenGL figures need this
  // thread's context) and posted from a worker thread, so the caller goes on
  // while the request is under way. An optional report is settled by the
  // worker; a required one is left to the caller: pass the outcome to
  // settle() on the calling thread.
  std::shared_future<ReportOutcome> startReportHome(
      bool with_opengl_data = true, const std::optional<std::string>& report_key = std::nullopt);
  // Acts on an outcome: with only-run-with-report a report that was not
  // accepted ends the process with status 1. True when accepted.
  bool settle(const ReportOutcome& outcome) const;
  // Posts a built report; no exit, safe on any thread.
  ReportOutcome postReport(const Map& report, bool announce = true) const;
  bool reportRequired() const { return args_.has("only-run-with-report"); }
  Map buildReport(bool with_opengl_data, const std::optional<std::string>& report_key) const;
  // Needs the current OpenGL context; an empty map without one.
  static Map openGLReport();
  static std::string readableMemory(double number);
  // Plain HTTP only for ":8000", ":8080" or the developer's own host.
  static bool isLocalDevHost(const std::string& host, const std::string& dev_host);
  // The language part of the user's locale (en_GB), or nothing.
  static std::optional<std::string> localeLanguage();

 private:
  LaunchArgs args_;
  std::string platform_;
};

// Adds "openg_version", "opengl" and the video memory figures the driver
// offers. False (and nothing added) without a current OpenGL context.
bool addOpenGLReportFields(Map& report);

}  // namespace vantle
