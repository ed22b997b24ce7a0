// The model download protocol and the cloud transcription upload against a local server on 127.0.0.1, each
// beside the plain libcurl transfer that does the same work, so their ratio (within one run) is the cost of
// our checks, temporary file, progress gate and form building.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/audio_format/flac.hpp"
#include "base/http/server_addresses.hpp"
#include "bench_support.hpp"
#include "speech/cloud_stt/client.hpp"
#include "speech/download_util/download.hpp"
#include "test_http_server.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TestHttpServer;

constexpr size_t MODEL_BYTES = size_t{256} << 20;

struct ModelHost {
  TestHttpServer server;
  fs::path dir = fs::temp_directory_path() / ("voxquill-bench-" + std::to_string(::getpid()));
  ModelHost() {
    TestHttpServer::Reply r = TestHttpServer::Reply::text(200, std::string(MODEL_BYTES, 'm'));
    r.content_type = "application/octet-stream";
    server.on("GET", "/model.onnx", std::move(r));
    fs::create_directories(dir);
  }
  ~ModelHost() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

ModelHost& host() {
  static ModelHost h;
  return h;
}

size_t write_to_fd(char* data, size_t size, size_t n, void* fd) {
  const size_t total = size * n;
  size_t done = 0;
  while (done < total) {
    const ssize_t w = ::write(*static_cast<int*>(fd), data + done, total - done);
    if (w <= 0) return 0;
    done += static_cast<size_t>(w);
  }
  return total;
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

void BM_DownloadToFile_256MiB(benchmark::State& state) {
  ModelHost& h = host();
  const std::string url = h.server.url("/model.onnx");
  for (auto _ : state) {
    auto r = download_util::download_to_file(url, h.dir / "model.onnx", [](uint64_t, uint64_t) {});
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MODEL_BYTES));
}
BENCHMARK(BM_DownloadToFile_256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PlainCurlGetToFile_256MiB(benchmark::State& state) {
  ModelHost& h = host();
  const std::string url = h.server.url("/model.onnx");
  const fs::path out = h.dir / "plain.onnx";
  for (auto _ : state) {
    // A fresh file each time, flushed, as a download writes one.
    ::unlink(out.c_str());
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &write_to_fd);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &fd);
    if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("plain GET failed");
    curl_easy_cleanup(c);
    ::fsync(fd);
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MODEL_BYTES));
}
BENCHMARK(BM_PlainCurlGetToFile_256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

struct TranscriptionHost {
  TestHttpServer server;
  std::vector<int16_t> minute = bench_support::to_i16(bench_support::minute_of_speech());
  std::optional<http::ScopedServerAddresses> addresses;
  TranscriptionHost() {
    server.on("POST", "/v1/audio/transcriptions", TestHttpServer::Reply::json(200, R"({"text":"ok"})"));
    addresses.emplace(http::ServerAddresses::all_at(server.url()));
  }
};

TranscriptionHost& transcription_host() {
  static TranscriptionHost h;
  return h;
}

void BM_SendTranscription_60s(benchmark::State& state) {
  TranscriptionHost& h = transcription_host();
  const cloud_stt::CloudSttModel model{"gpt-4o-mini-transcribe", CloudProvider::OpenAi, false};
  for (auto _ : state) {
    auto reply = cloud_stt::send_transcription("sk-bench", model, h.minute, std::nullopt, "zh", false);
    if (!reply)
      state.SkipWithError(reply.error().message().c_str());
    else
      benchmark::DoNotOptimize(reply->text());
  }
}
BENCHMARK(BM_SendTranscription_60s)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same upload by hand: the FLAC bytes from libFLAC and a libcurl mime POST.
void BM_RawFlacAndMimePost_60s(benchmark::State& state) {
  TranscriptionHost& h = transcription_host();
  const std::string url = h.server.url("/v1/audio/transcriptions");
  for (auto _ : state) {
    auto flac = audio_format::pcm16_to_flac(h.minute);
    if (!flac) state.SkipWithError("flac failed");
    CURL* c = curl_easy_init();
    curl_mime* form = curl_mime_init(c);
    curl_mimepart* p = curl_mime_addpart(form);
    curl_mime_name(p, "model");
    curl_mime_data(p, "gpt-4o-mini-transcribe", CURL_ZERO_TERMINATED);
    p = curl_mime_addpart(form);
    curl_mime_name(p, "file");
    curl_mime_data(p, reinterpret_cast<const char*>(flac->data()), flac->size());
    curl_mime_filename(p, "audio.flac");
    curl_mime_type(p, "audio/flac");
    p = curl_mime_addpart(form);
    curl_mime_name(p, "language");
    curl_mime_data(p, "zh", CURL_ZERO_TERMINATED);
    curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer sk-bench");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
    if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("plain POST failed");
    curl_slist_free_all(headers);
    curl_mime_free(form);
    curl_easy_cleanup(c);
  }
}
BENCHMARK(BM_RawFlacAndMimePost_60s)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
