#include "printers/print_job.h"

#include "terminal/signals.h"

#ifdef ZEM_HAVE_CUPS
#include <cups/cups.h>
#include <dlfcn.h>
#endif

#include <cstdlib>

namespace zem::host {

#ifdef ZEM_HAVE_CUPS

namespace {

// Every libcups function the jobs use, looked up by name.
// clang-format off
#define ZEM_CUPS_FUNCTIONS(X)                                                                                   \
  X(cupsSetPasswordCB2) X(cupsGetNamedDest) X(cupsCopyDestInfo) X(cupsCreateDestJob) X(cupsStartDestDocument)  \
  X(cupsWriteRequestData) X(cupsFinishDestDocument) X(cupsCancelDestJob) X(cupsFreeDestInfo) X(cupsFreeDests) \
  X(cupsLastError) X(cupsLastErrorString) X(cupsServer) X(ippPort) X(cupsEncryption) X(httpConnect2) X(httpClose) \
  X(httpSetTimeout)
// clang-format on

// libcups, loaded when the first job starts rather than linked: a run that
// prints to no queue pays nothing for the library and what it pulls in.
// The header gives the types; each pointer has its function's own.
struct CupsLibrary {
#define ZEM_CUPS_POINTER(name) decltype(&::name) name = nullptr;
  ZEM_CUPS_FUNCTIONS(ZEM_CUPS_POINTER)
#undef ZEM_CUPS_POINTER
  std::string failure;  // why it cannot be used; "" when it can
};

// Loaded once, and never unloaded: libcups keeps its state for the run.
// ZEM_CUPS_LIBRARY names another file to load instead of libcups.so.2, a
// knob for tests (which point it at one that is not there).
const CupsLibrary& cups_library() {
  static const CupsLibrary library = [] {
    CupsLibrary cups;
    const char* knob = ::secure_getenv("ZEM_CUPS_LIBRARY");
    const std::string file = knob != nullptr && *knob != '\0' ? knob : "libcups.so.2";
    void* const handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      cups.failure = "cannot load " + file;
      return cups;
    }
#define ZEM_CUPS_RESOLVE(name)                                               \
  cups.name = reinterpret_cast<decltype(cups.name)>(::dlsym(handle, #name)); \
  if (cups.name == nullptr && cups.failure.empty()) cups.failure = file + " lacks " #name;
    ZEM_CUPS_FUNCTIONS(ZEM_CUPS_RESOLVE)
#undef ZEM_CUPS_RESOLVE
    return cups;
  }();
  return library;
}

#undef ZEM_CUPS_FUNCTIONS

// The program has no way to ask for a password on its full screen: a
// scheduler that wants one gets none, and the request is refused.
const char* no_password(const char* /*prompt*/, http_t* /*http*/, const char* /*method*/, const char* /*resource*/,
                        void* /*data*/) {
  return nullptr;
}

// How long a connect to the scheduler may take.
constexpr int connect_wait_ms = 2000;

// libcups waits in a poll of its own; on our connections it waits at most
// this long at a time and then asks keep_waiting whether to go on, so that
// the program takes its signals meanwhile.
constexpr double wait_step_seconds = 0.1;

int keep_waiting(http_t* /*http*/, void* /*data*/) { return may_go_on_waiting() ? 1 : 0; }

// A connection of our own to the scheduler, for every request: libcups's
// default one waits for as long as the scheduler takes. Null when the
// scheduler does not answer.
http_t* connect_to_scheduler(const CupsLibrary& cups) {
  http_t* const http = cups.httpConnect2(cups.cupsServer(), cups.ippPort(), nullptr, AF_UNSPEC, cups.cupsEncryption(),
                                         1, connect_wait_ms, nullptr);
  if (http != nullptr) cups.httpSetTimeout(http, wait_step_seconds, keep_waiting, nullptr);
  return http;
}

// libcups says "not found" alike for a missing queue and a scheduler it
// cannot reach; a connection of our own tells them apart.
bool scheduler_answers(const CupsLibrary& cups) {
  http_t* const http = connect_to_scheduler(cups);
  if (http == nullptr) return false;
  cups.httpClose(http);
  return true;
}

// A refused request as the printer's failure and its reason, in one look
// at the status: a queue or scheduler that is not there (or takes no job)
// is unavailable when printing starts, and a fault of the job once it runs.
PrinterResult cups_failure(const CupsLibrary& cups, ipp_status_t status, bool starting, const std::string& queue) {
  const PrinterFailure not_there = starting ? PrinterFailure::unavailable : PrinterFailure::other;
  PrinterFailure failure = PrinterFailure::other;
  std::string reason;
  switch (status) {
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
      failure = PrinterFailure::protection;
      reason = "not authorised to print";
      break;
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_GONE:
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
      failure = not_there;
      if (!scheduler_answers(cups)) {
        reason = std::string("no scheduler at ") + cups.cupsServer();
      } else if (status != IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
        reason = queue.empty() ? "no default destination" : "no such queue";
      }
      break;
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
      failure = not_there;
      reason = "the queue does not accept jobs";
      break;
    case IPP_STATUS_ERROR_PRINTER_IS_DEACTIVATED:
      failure = not_there;
      reason = "the queue is deactivated";
      break;
    case IPP_STATUS_ERROR_NOT_POSSIBLE: failure = not_there; break;
    default: break;
  }
  if (reason.empty()) {
    const char* text = cups.cupsLastErrorString();
    reason = std::string("CUPS: ") + (text != nullptr && *text != '\0' ? text : "request failed");
  }
  return {failure, std::move(reason)};
}

}  // namespace

// The destination `cups:` alone prints to, by its name (QUEUE or
// QUEUE/INSTANCE), when a scheduler answers and has one. Our own connection
// test comes first: libcups alone can wait long for a scheduler that is not
// there.
std::optional<std::string> cups_default_destination() {
  const CupsLibrary& cups = cups_library();
  if (!cups.failure.empty()) return std::nullopt;
  cups.cupsSetPasswordCB2(no_password, nullptr);
  http_t* const http = connect_to_scheduler(cups);
  if (http == nullptr) return std::nullopt;
  cups_dest_t* const dest = cups.cupsGetNamedDest(http, nullptr, nullptr);
  cups.httpClose(http);
  if (dest == nullptr) return std::nullopt;
  std::string name = dest->name;
  if (dest->instance != nullptr) name += std::string("/") + dest->instance;
  cups.cupsFreeDests(1, dest);
  return name;
}

struct PrintJob::Cups {
  const CupsLibrary* library = nullptr;  // from the job's start on
  std::string queue;
  http_t* http = nullptr;
  cups_dest_t* dest = nullptr;
  cups_dinfo_t* info = nullptr;
  int job_id = 0;
  bool document_open = false;

  PrinterResult failure(ipp_status_t status, bool starting) const {
    return cups_failure(*library, status, starting, queue);
  }
  void release() {
    if (document_open) defer_ending_signals(false);
    if (info != nullptr) library->cupsFreeDestInfo(info);
    if (dest != nullptr) library->cupsFreeDests(1, dest);
    if (http != nullptr) library->httpClose(http);
    info = nullptr;
    dest = nullptr;
    http = nullptr;
    job_id = 0;
    document_open = false;
  }
};

PrintJob::PrintJob() : cups_(std::make_unique<Cups>()) {}

PrintJob::~PrintJob() {
  if (is_open()) finish();
  cups_->release();
}

bool PrintJob::is_open() const { return cups_->document_open; }

PrinterResult PrintJob::start(const std::string& queue) {
  if (is_open()) finish();
  cups_->release();
  const CupsLibrary& cups = cups_library();
  if (!cups.failure.empty()) return {PrinterFailure::unavailable, cups.failure};
  cups_->library = &cups;
  cups_->queue = queue;
  cups.cupsSetPasswordCB2(no_password, nullptr);

  // A queue may name an instance as QUEUE/INSTANCE; a queue name holds no '/'.
  std::string name = queue;
  std::string instance;
  if (const auto slash = name.find('/'); slash != std::string::npos) {
    instance = name.substr(slash + 1);
    name.resize(slash);
  }
  cups_->http = connect_to_scheduler(cups);
  if (cups_->http == nullptr) return {PrinterFailure::unavailable, std::string("no scheduler at ") + cups.cupsServer()};
  http_t* const http = cups_->http;
  cups_->dest =
      cups.cupsGetNamedDest(http, name.empty() ? nullptr : name.c_str(), instance.empty() ? nullptr : instance.c_str());
  if (cups_->dest == nullptr) {
    const ipp_status_t status = cups.cupsLastError();
    cups_->release();
    return cups_->failure(status, true);
  }
  cups_->info = cups.cupsCopyDestInfo(http, cups_->dest);
  if (cups_->info == nullptr) {
    const ipp_status_t status = cups.cupsLastError();
    cups_->release();
    return cups_->failure(status, true);
  }

  int job_id = 0;
  const ipp_status_t created =
      cups.cupsCreateDestJob(http, cups_->dest, cups_->info, &job_id, "ZEM Finder", 0, nullptr);
  if (created > IPP_STATUS_OK_EVENTS_COMPLETE || job_id <= 0) {
    const ipp_status_t status = created > IPP_STATUS_OK_EVENTS_COMPLETE ? created : IPP_STATUS_ERROR_INTERNAL;
    cups_->release();
    return cups_->failure(status, true);
  }
  cups_->job_id = job_id;

  if (cups.cupsStartDestDocument(http, cups_->dest, cups_->info, job_id, "records", CUPS_FORMAT_RAW, 0, nullptr, 1) !=
      HTTP_STATUS_CONTINUE) {
    const ipp_status_t status = cups.cupsLastError();
    cups.cupsCancelDestJob(http, cups_->dest, job_id);  // an empty job is no use to anyone
    cups_->release();
    return cups_->failure(status, true);
  }
  cups_->document_open = true;
  // An ending signal now waits until the job is finished with what it has.
  defer_ending_signals(true);
  return {};
}

PrinterResult PrintJob::write_byte(unsigned char byte) {
  if (!is_open()) return {PrinterFailure::unavailable, "no job open"};
  // libcups buffers the request body, so a call per byte costs little.
  const char data = static_cast<char>(byte);
  if (cups_->library->cupsWriteRequestData(cups_->http, &data, 1) != HTTP_STATUS_CONTINUE)
    return cups_->failure(cups_->library->cupsLastError(), false);
  return {};
}

PrinterResult PrintJob::finish() {
  if (!is_open()) return {};
  const ipp_status_t finished = cups_->library->cupsFinishDestDocument(cups_->http, cups_->dest, cups_->info);
  cups_->release();
  if (finished > IPP_STATUS_OK_EVENTS_COMPLETE) return cups_->failure(finished, false);
  return {};
}

#else  // built without CUPS: no queue can be reached

std::optional<std::string> cups_default_destination() { return std::nullopt; }

struct PrintJob::Cups {};

PrintJob::PrintJob() : cups_(std::make_unique<Cups>()) {}
PrintJob::~PrintJob() = default;
bool PrintJob::is_open() const { return false; }
PrinterResult PrintJob::start(const std::string& /*queue*/) {
  return {PrinterFailure::unavailable, "this zem was built without CUPS"};
}
PrinterResult PrintJob::write_byte(unsigned char /*byte*/) {
  return {PrinterFailure::unavailable, "this zem was built without CUPS"};
}
PrinterResult PrintJob::finish() { return {}; }

#endif

}  // namespace zem::host
