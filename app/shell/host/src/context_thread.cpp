// The context thread of start-up: a named pthread with an 8 MiB stack whose
// failure ends the process with status 101.
#include "host/context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/log.hpp"

namespace host {
namespace {

// Lives on the stack of build_context_or_exit, which reads it only after joining the thread, so
// its fields need no lock.
struct Job {
  const std::function<Status()>* build;
  bool ok = false;
  std::string error;
};

void* context_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  pthread_setname_np(pthread_self(), "sonvel-context");
  // An exception that left a thread's start routine would end the process by std::terminate, so
  // each one is turned into text for the joining side to log.
  try {
    auto status = (*job->build)();
    job->ok = status.has_value();
    if (!status) job->error = status.error();
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

[[noreturn]] void fatal(const std::string& message) {
  core::log::line("sonvel: ", message);
  std::abort();
}

}  // namespace

void build_context_or_exit(const std::function<Status()>& build) {
  Job job{&build, false, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  if (pthread_attr_setstacksize(&attr, kContextStackSize) != 0 ||
      pthread_create(&thread, &attr, context_main, &job) != 0) {
    pthread_attr_destroy(&attr);
    fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.ok) {
    core::log::line("sonvel: ", "the generated application context failed during its creation: " + job.error);
    // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered output is
    // written out first. The Job and whatever build made are simply abandoned to the kernel.
    std::fflush(nullptr);
    std::_Exit(101);
  }
}

}  // namespace host
