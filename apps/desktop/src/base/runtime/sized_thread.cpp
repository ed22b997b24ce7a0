#include "base/runtime/sized_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

#include "base/runtime/thread_name.hpp"

namespace runtime {
namespace {

struct Job {
  std::string_view name;
  const std::function<void()>* work = nullptr;
  SizedRun outcome;
};

extern "C" void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  name_this_thread(job->name);
  try {
    (*job->work)();
  } catch (const std::exception& e) {
    job->outcome = {SizedRun::End::Threw, e.what()};
  } catch (...) {
    job->outcome = {SizedRun::End::Threw, "an unknown exception"};
  }
  return nullptr;
}

}  // namespace

SizedRun run_with_stack(std::string_view name, std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (const int e = pthread_attr_init(&attr); e != 0) return {SizedRun::End::NotStarted, std::strerror(e)};
  Job job;
  job.name = name;
  job.work = &work;
  pthread_t thread{};
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  if (e == 0) e = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (e != 0) return {SizedRun::End::NotStarted, std::strerror(e)};
  pthread_join(thread, nullptr);
  return job.outcome;
}

}  // namespace runtime
