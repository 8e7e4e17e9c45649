/*
 * Compares the loudness of a meeting's system-audio track with that of its mix to find transcript
 * rows whose speaker label should be the other one. Both files are reduced to one RMS value per
 * 100 ms, align estimates how the mix is shifted and stretched against the system track, and plan
 * lets the windows under a row vote for microphone or system sound. source_check_meeting drives
 * this from the database, stores the new labels and emits an event if some changed.
 */
#include "audio/source_check/source_check.h"

#include <fmt/format.h>

#include <cmath>

#include "app/app_handle.h"
#include "audio/decoder/decoder.h"
#include "core/log.h"
#include "database/manager.h"
#include "database/repositories/transcripts_repository.h"

namespace audio::source_check {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "app_lib::audio::source_check";
// The sizes below count windows of 100 ms: tracks of at least 20 s, segments of up to 3 minutes,
// and lags of up to 30 s either way.
constexpr std::size_t kWindow = 1600;
constexpr std::size_t kMinWindows = 200;
constexpr std::size_t kSegment = 1800;
constexpr int kMaxLag = 300;

// b must be at least as long as a. A nearly flat input gives 0, which avoids a division by zero
// and stays under the threshold in align.
float pearson(std::span<const float> a, std::span<const float> b) {
  float mean_a = 0, mean_b = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    mean_a += a[i];
    mean_b += b[i];
  }
  mean_a /= static_cast<float>(a.size());
  mean_b /= static_cast<float>(b.size());
  float products = 0, squares_a = 0, squares_b = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    float da = a[i] - mean_a, db = b[i] - mean_b;
    products += da * db;
    squares_a += da * da;
    squares_b += db * db;
  }
  if (squares_a < 1e-6f || squares_b < 1e-6f) return 0;
  return products / std::sqrt(squares_a * squares_b);
}

struct Point {
  double centre, lag, weight;
};

// Weighted least-squares line lag = intercept + slope * centre, answered as {intercept, slope}. It
// needs at least one point and positive weights, which align ensures by taking only r above 0.3.
// Equal weights at (900, 5) and (2700, 7) give slope 1/900 and intercept 4; a single point gives
// slope 0.
std::pair<double, double> fit(const std::vector<Point>& points) {
  double w = 0, mc = 0, ml = 0;
  for (const auto& p : points) {
    w += p.weight;
    mc += p.weight * p.centre;
    ml += p.weight * p.lag;
  }
  mc /= w;
  ml /= w;
  double sxx = 0, sxy = 0;
  for (const auto& p : points) {
    sxx += p.weight * (p.centre - mc) * (p.centre - mc);
    sxy += p.weight * (p.centre - mc) * (p.lag - ml);
  }
  double slope = points.size() < 2 || sxx == 0 ? 0 : sxy / sxx;
  return {ml - slope * mc, slope};
}

// Takes the converted signal window by window, so a recording of any length keeps only its envelope.
class EnvelopeSink final : public decoder::SpeechSink {
 public:
  bool append(std::span<const float> samples) override {
    for (float s : samples) {
      // The sum and the count carry over between calls, so a piece may end anywhere inside a
      // window.
      squares_ += static_cast<double>(s) * s;
      if (++filled_ == kWindow) {
        envelope_.push_back(static_cast<float>(std::sqrt(squares_ / kWindow)));
        squares_ = 0;
        filled_ = 0;
      }
    }
    return true;
  }
  // The factor is 1 / the file's peak, so no scaled sample leaves the range and the clamp changes nothing.
  bool scale(float factor) override {
    for (float& e : envelope_) e *= factor;
    // RMS grows in proportion to the samples but a sum of squares by the factor squared, so the
    // open window needs it twice.
    squares_ *= static_cast<double>(factor) * factor;
    return true;
  }
  bool clear() override {
    envelope_.clear();
    squares_ = 0;
    filled_ = 0;
    return true;
  }
  std::string error() const override { return {}; }

  std::vector<float> take() { return std::move(envelope_); }

 private:
  std::vector<float> envelope_;
  double squares_ = 0;
  std::size_t filled_ = 0;
};
}  // namespace

std::expected<std::vector<float>, std::string> file_envelope(const fs::path& path) {
  EnvelopeSink sink;
  auto converted = decoder::stream_to_whisper_format_with_progress(path, sink);
  if (!converted) return std::unexpected(fmt::format("Could not decode {}: {}", path.string(), converted.error()));
  return sink.take();
}

std::vector<float> energy_envelope(std::span<const float> samples) {
  std::vector<float> out(samples.size() / kWindow);
  for (std::size_t k = 0; k < out.size(); ++k) {
    double sum = 0;
    for (std::size_t i = 0; i < kWindow; ++i)
      sum += static_cast<double>(samples[k * kWindow + i]) * samples[k * kWindow + i];
    out[k] = static_cast<float>(std::sqrt(sum / kWindow));
  }
  return out;
}

std::optional<Alignment> align(std::span<const float> system_energy, std::span<const float> mix_energy) {
  std::vector<float> sys(system_energy.size()), mix(mix_energy.size());
  for (std::size_t i = 0; i < sys.size(); ++i) sys[i] = std::log(system_energy[i] + 1e-6f);
  for (std::size_t i = 0; i < mix.size(); ++i) mix[i] = std::log(mix_energy[i] + 1e-6f);
  const std::size_t m = std::min(sys.size(), mix.size());
  if (m < kMinWindows) return std::nullopt;
  const std::size_t length = std::min(m, kSegment);
  std::vector<Point> points;
  // Only whole segments are used: 4000 windows give segments at 0 and 1800, and the last 400 are
  // left out.
  for (std::size_t s = 0; s + length <= m; s += length) {
    std::optional<std::pair<int, float>> best;
    for (int k = -kMaxLag; k <= kMaxLag; ++k) {
      // Lag k pairs system window s with mix window s + k, so a positive lag means the mix runs
      // late. Lags that would read outside the mix are passed over.
      auto start = static_cast<long long>(s) + k;
      if (start < 0 || static_cast<std::size_t>(start) + length > mix.size()) continue;
      float r =
          pearson(std::span(sys).subspan(s, length), std::span(mix).subspan(static_cast<std::size_t>(start), length));
      if (r > 0.3f && (!best || r > best->second)) best = {k, r};
    }
    if (best) points.push_back({static_cast<double>(s + length / 2), static_cast<double>(best->first), best->second});
  }
  if (points.empty()) return std::nullopt;
  auto [intercept, slope] = fit(points);
  std::vector<Point> kept;
  // Segments more than 1 s off the first line are dropped and the rest fitted again; if fewer than
  // two remain, the first fit stands.
  for (const auto& p : points)
    if (std::fabs(p.lag - (intercept + slope * p.centre)) <= 10.0) kept.push_back(p);
  if (kept.size() >= 2 && kept.size() < points.size()) std::tie(intercept, slope) = fit(kept);
  return Alignment{intercept, slope};
}

Plan plan(const std::vector<Row>& rows, std::span<const float> system, std::span<const float> mix, double offset,
          double drift) {
  Plan out;
  for (const auto& row : rows) {
    if (row.speaker != "You" && row.speaker != "Remote") continue;
    if (system.empty()) continue;
    // Seconds become window indexes: 12.34 s is window 123. Capping the end keeps system[i] in
    // range, and a row past the track's end gets no votes.
    auto first = static_cast<long long>(std::floor(10.0 * std::max(row.start, 0.0)));
    auto last = std::min(static_cast<long long>(std::floor(10.0 * std::max(row.end, 0.0))),
                         static_cast<long long>(system.size()) - 1);
    std::size_t mic = 0, sys = 0;
    for (long long i = first; i <= last; ++i) {
      auto j = static_cast<long long>(std::round(offset + static_cast<double>(i) + drift * static_cast<double>(i)));
      if (j < 0 || j >= static_cast<long long>(mix.size())) continue;
      float mix_energy = mix[static_cast<std::size_t>(j)];
      if (mix_energy < 0.003f) continue;
      // Takes the loudest of this system window and up to eight before it, so system sound that
      // has just stopped still counts against a microphone vote.
      float recent = 1e-6f;
      for (long long k = i - std::min<long long>(i, 8); k <= i; ++k)
        recent = std::max(recent, system[static_cast<std::size_t>(k)]);
      // 20 dB is ten times the level. A mix of 0.05 over a recent 0.004 is 21.9 dB, a microphone
      // vote; over a current system level of 0.045 it is 0.9 dB, a system vote. A window that
      // passes neither test does not vote.
      if (20.0 * std::log10(mix_energy / recent) >= 20.0)
        ++mic;
      else if (20.0 * std::log10(mix_energy / std::max(system[static_cast<std::size_t>(i)], 1e-6f)) < 2.0)
        ++sys;
    }
    std::size_t total = mic + sys;
    // Fewer than five votes, half a second of sound, decide nothing. Beyond that 70% must
    // contradict the label: 7 system votes of 10 turn "You" into "Remote".
    if (total < 5) continue;
    if (row.speaker == "You" && static_cast<float>(sys) / static_cast<float>(total) >= 0.7f)
      out.emplace_back(row.id, "Remote");
    else if (row.speaker == "Remote" && static_cast<float>(mic) / static_cast<float>(total) >= 0.7f)
      out.emplace_back(row.id, "You");
  }
  return out;
}

std::expected<Plan, std::string> plan_for_folder(const fs::path& folder, const std::vector<Row>& rows) {
  const fs::path system_path = folder / "audio_system.wav";
  const fs::path mix_path = folder / "audio.mp4";
  std::error_code ec;
  // Without both tracks there is nothing to compare, which gives an empty plan and no error; a
  // track that cannot be decoded does give an error.
  if (!fs::exists(system_path, ec) || !fs::exists(mix_path, ec)) return Plan{};
  auto system = file_envelope(system_path);
  if (!system) return std::unexpected(system.error());
  auto mix = file_envelope(mix_path);
  if (!mix) return std::unexpected(mix.error());
  auto alignment = align(*system, *mix);
  if (!alignment) {
    core::log::info(kTarget, "Source check: tracks could not be aligned; labels left as they are");
    return Plan{};
  }
  // Windows per window equals seconds per second, so drift times 3600 is seconds per hour.
  core::log::info(kTarget, "Source check: mix offset {:.1f}s, drift {:.1f}s/h", alignment->offset / 10.0,
                  alignment->drift * 3600.0);
  return plan(rows, *system, *mix, alignment->offset, alignment->drift);
}

app::CommandResult source_check_meeting(app::CommandContext& ctx) {
  const std::string& meeting_id = ctx.args.text("meetingId");
  auto pool = database::registered_pool(ctx.app);
  // The layers tell apart a failed query, an unknown meeting and a meeting with a null folder; the
  // last two answer 0 below. The connection handle lives only inside the lambda, so it is gone
  // before the slow decoding starts.
  auto folder = [&]() -> database::Result<std::optional<std::optional<std::string>>> {
    auto conn = pool->acquire();
    if (!conn) return std::unexpected(conn.error());
    return (*conn)->fetch_optional<std::optional<std::string>>(
        "SELECT folder_path FROM meetings WHERE id = ?",
        [](database::Row& row) -> database::Result<std::optional<std::string>> { return row.opt_text("folder_path"); },
        meeting_id);
  }();
  if (!folder) return std::unexpected(folder.error().text());
  if (!*folder || !**folder) return 0;
  auto transcripts = database::repositories::TranscriptsRepository::get_transcripts_for_meeting(*pool, meeting_id);
  if (!transcripts) return std::unexpected(transcripts.error().text());
  std::vector<Row> rows;
  for (const auto& t : *transcripts)
    if (t.speaker && t.audio_start_time && t.audio_end_time)
      rows.push_back({t.id, *t.speaker, *t.audio_start_time, *t.audio_end_time});
  auto planned = plan_for_folder(***folder, rows);
  if (!planned) return std::unexpected(planned.error());
  auto changed = database::repositories::TranscriptsRepository::update_transcript_speakers(*pool, *planned);
  if (!changed) return std::unexpected(changed.error().text());
  core::log::info(kTarget, "Source check: corrected {} speaker labels for meeting {}", *changed, meeting_id);
  if (*changed > 0) ctx.app.emit("source-labels-updated", core::Json{{"meetingId", meeting_id}});
  return *changed;
}

void register_source_check_commands(app::CommandRegistry& registry) {
  registry.bind("source_check_meeting", source_check_meeting);
}

}  // namespace audio::source_check
