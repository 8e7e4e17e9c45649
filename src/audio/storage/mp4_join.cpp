/*
 * Joins AAC checkpoints into one MP4 by copying their packets unchanged and writing a new index
 * for them. join() reads each input's index with read_track, lays all packets on one timeline,
 * works out where each chunk will lie, has index() build the new "moov" and hands the result to
 * write_file. Headers and codec set-up come from the first input, so the others must match it.
 * Anything unexpected in an input is answered with an error instead of a guess, and the output is
 * not opened until every input has been accepted.
 */
#include "audio/storage/mp4_join.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "core/log.h"

namespace audio::storage::mp4 {
namespace fs = std::filesystem;
namespace {

using Bytes = std::vector<std::uint8_t>;
// Checked before the buffer for a box is allocated, so a broken size field cannot ask for
// gigabytes.
constexpr std::uint64_t kMaxIndex = 64u << 20;  // a checkpoint's index is some kilobytes; more is no checkpoint

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t{be32(p)} << 32 | be32(p + 4); }
// The put functions append big-endian numbers, the set functions overwrite bytes that must already
// be there. Tables use both: a zero is put where the entry count belongs and set once the count is
// known.
void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put64(Bytes& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v >> 32));
  put32(out, static_cast<std::uint32_t>(v));
}
void set32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void set64(Bytes& out, std::size_t at, std::uint64_t v) {
  set32(out, at, static_cast<std::uint32_t>(v >> 32));
  set32(out, at + 4, static_cast<std::uint32_t>(v));
}

// A box of a buffer: its type, where its body starts and where it ends.
struct Box {
  std::string type;
  // These are offsets into the whole buffer, not into the parent box, so the body and end of one
  // box can go straight into children() to list what is inside it.
  std::size_t start = 0;
  std::size_t body = 0;
  std::size_t end = 0;
};

// Lists the boxes lying end to end between `from` and `to`, which must be within `data`; it does
// not go into them. An empty range gives an empty list, and a box that does not fit its range
// makes the whole answer nullopt.
std::optional<std::vector<Box>> children(std::span<const std::uint8_t> data, std::size_t from, std::size_t to) {
  std::vector<Box> boxes;
  while (from < to) {
    if (to - from < 8) return std::nullopt;
    std::uint64_t size = be32(&data[from]);
    std::size_t header = 8;
    // A size of 1 says that the real size follows the type as 64 bits; a size of 0 says that the
    // box runs to the end of its range.
    if (size == 1) {
      if (to - from < 16) return std::nullopt;
      size = be64(&data[from + 8]);
      header = 16;
    } else if (size == 0) {
      size = to - from;
    }
    // A size below the header's would put the body past the end, and a 64-bit size of 0 would keep
    // the loop on the same box for good.
    if (size < header || size > to - from) return std::nullopt;
    boxes.push_back({std::string(reinterpret_cast<const char*>(&data[from + 4]), 4), from, from + header,
                     from + static_cast<std::size_t>(size)});
    from += static_cast<std::size_t>(size);
  }
  return boxes;
}

// The one box of `type` among `boxes`; none when it is missing or there are several.
const Box* only(const std::vector<Box>& boxes, std::string_view type) {
  // The answer points into `boxes`, so the list has to outlive it.
  const Box* found = nullptr;
  for (const Box& box : boxes) {
    if (box.type != type) continue;
    if (found) return nullptr;
    found = &box;
  }
  return found;
}

// Packets stored back to back in an input. The offset counts from the start of that file,
// `samples` counts packets, and `bytes` is the sum of their sizes.
struct Chunk {
  std::uint64_t offset = 0;
  std::uint32_t samples = 0;
  std::uint64_t bytes = 0;
};

// What the join needs of one checkpoint.
struct Track {
  // Whole boxes, header included, so they can be put into the new index as they are or with single
  // fields changed. The last two stay empty when the checkpoint has none.
  Bytes ftyp, mvhd, tkhd, mdhd, hdlr, smhd, dinf, stsd, sgpd, sbgp;
  std::uint32_t movie_scale = 0;
  std::uint64_t movie_duration = 0;
  std::uint32_t media_scale = 0;
  std::optional<std::uint64_t> edit_duration;  // in the movie's time scale
  std::uint64_t media_time = 0;                // the encoder delay the edit leaves out
  // One entry per packet in both lists, in the same order; whatever drops a packet must shorten
  // both and the chunks with them.
  std::vector<std::uint32_t> durations;
  std::vector<std::uint32_t> sizes;
  std::size_t listed = 0;  // packets in its index, those past the edit's end included
  std::vector<Chunk> chunks;
  Bytes setup;  // channels, rate and the decoder's configuration: what must match between checkpoints
};

Bytes copy(std::span<const std::uint8_t> data, const Box& box) {
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(box.start),
               data.begin() + static_cast<std::ptrdiff_t>(box.end));
}

// An MPEG-4 descriptor's length: up to four bytes of seven bits.
std::optional<std::size_t> descriptor_length(std::span<const std::uint8_t> data, std::size_t& at) {
  // The high bit of each byte says that another follows, and `at` is left behind the last one
  // read. The bytes 80 80 80 22 give 34; a fourth byte with its high bit set is refused.
  std::size_t length = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= data.size()) return std::nullopt;
    const std::uint8_t byte = data[at++];
    length = length << 7 | (byte & 0x7f);
    if (!(byte & 0x80)) return length;
  }
  return std::nullopt;
}

// The AAC set-up of an "mp4a" sample entry: channel count, sample size, rate and the decoder's configuration
// (the bit rates in the descriptor differ from checkpoint to checkpoint and do not matter).
std::optional<Bytes> audio_setup(std::span<const std::uint8_t> data, const Box& stsd) {
  // The version word and the entry count come before the entries. Exactly one entry is taken,
  // which is why read_tables can insist on description 1 for every chunk.
  if (stsd.end - stsd.body < 8 || be32(&data[stsd.body + 4]) != 1) return std::nullopt;
  auto entries = children(data, stsd.body + 8, stsd.end);
  if (!entries || entries->size() != 1 || (*entries)[0].type != "mp4a") return std::nullopt;
  const Box& entry = (*entries)[0];
  constexpr std::size_t kFields = 28;  // reserved, reference, version, revision, vendor, channels .. rate
  // Other versions of the sound entry put more fields before the inner boxes, and "esds" would
  // then be looked for in the wrong place.
  if (entry.end - entry.body < kFields || be16(&data[entry.body + 8]) != 0) return std::nullopt;
  Bytes setup(data.begin() + static_cast<std::ptrdiff_t>(entry.body + 16),
              data.begin() + static_cast<std::ptrdiff_t>(entry.body + kFields));
  auto inner = children(data, entry.body + kFields, entry.end);
  const Box* esds = inner ? only(*inner, "esds") : nullptr;
  if (!esds) return std::nullopt;
  const auto body = data.subspan(esds->body, esds->end - esds->body);
  // The version word of "esds" is skipped. Three nested descriptors follow, tagged 3, 4 and 5, and
  // `at` walks down through them; their lengths are read mainly to get past them, only the
  // innermost one is used.
  std::size_t at = 4;
  if (at >= body.size() || body[at++] != 0x03) return std::nullopt;
  if (!descriptor_length(body, at) || at + 3 > body.size()) return std::nullopt;
  const std::uint8_t flags = body[at + 2];
  at += 3;
  // The flags announce optional fields before the next descriptor: two bytes, a text with its
  // length in front, and two more bytes. The check after them catches a position that has run past
  // the end.
  if (flags & 0x80) at += 2;
  if (flags & 0x40) {
    if (at >= body.size()) return std::nullopt;
    at += 1 + body[at];
  }
  if (flags & 0x20) at += 2;
  if (at >= body.size() || body[at++] != 0x04) return std::nullopt;
  if (!descriptor_length(body, at) || at + 13 > body.size()) return std::nullopt;
  setup.push_back(body[at]);  // object type
  // The other twelve bytes hold the stream type, the buffer size and the bit rates, which may
  // differ between checkpoints that still join well.
  at += 13;
  if (at >= body.size() || body[at++] != 0x05) return std::nullopt;
  const auto length = descriptor_length(body, at);
  if (!length || at + *length > body.size()) return std::nullopt;
  setup.insert(setup.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
               body.begin() + static_cast<std::ptrdiff_t>(at + *length));
  return setup;
}

// Time scale and duration of an "mvhd" or "mdhd" box.
std::optional<std::pair<std::uint32_t, std::uint64_t>> scale_and_duration(std::span<const std::uint8_t> data,
                                                                          const Box& box) {
  // Version 0 keeps two 32-bit times before the scale, version 1 two 64-bit ones, so the scale
  // sits at 12 or at 20. Any other version, or a box too short for its fields, gives nullopt.
  const std::size_t size = box.end - box.body;
  if (size < 4) return std::nullopt;
  if (data[box.body] == 0 && size >= 20)
    return std::pair{be32(&data[box.body + 12]), std::uint64_t{be32(&data[box.body + 16])}};
  if (data[box.body] == 1 && size >= 32) return std::pair{be32(&data[box.body + 20]), be64(&data[box.body + 24])};
  return std::nullopt;
}

std::expected<void, std::string> read_tables(std::span<const std::uint8_t> data, const std::vector<Box>& stbl,
                                             std::uint64_t file_size, Track& track) {
  // The new index has none of these tables, so a checkpoint with one is refused rather than joined
  // without what the table says.
  for (const Box& box : stbl)
    if (box.type == "ctts" || box.type == "stz2" || box.type == "stss" || box.type == "stsh" || box.type == "sdtp")
      return std::unexpected("a sample table it does not take: " + box.type);
  // The order below matters: the time table gives the number of packets, the size table must agree
  // with it, and only then can the chunks add up packet sizes.
  const Box* stts = only(stbl, "stts");
  const Box* stsc = only(stbl, "stsc");
  const Box* stsz = only(stbl, "stsz");
  const Box* stco = only(stbl, "stco");
  const Box* co64 = only(stbl, "co64");
  // Chunk offsets come in 32 or 64 bits; exactly one of the two tables has to be there.
  if (!stts || !stsc || !stsz || (!stco == !co64)) return std::unexpected(std::string("an incomplete sample table"));
  // A table's entry count, where the box holds that many entries of `entry` bytes.
  auto count_of = [&](const Box& box, std::size_t entry) -> std::optional<std::uint32_t> {
    if (box.end - box.body < 8) return std::nullopt;
    const std::uint32_t n = be32(&data[box.body + 4]);
    // Dividing the space avoids a product that could overflow: 24 bytes of entries at 8 bytes each
    // hold 3, so a count of 4 is refused.
    if ((box.end - box.body - 8) / entry < n) return std::nullopt;
    return n;
  };
  const auto timings = count_of(*stts, 8);
  if (!timings) return std::unexpected(std::string("a cut time table"));
  for (std::uint32_t i = 0; i < *timings; ++i) {
    const std::uint32_t n = be32(&data[stts->body + 8 + 8 * i]);
    const std::uint32_t delta = be32(&data[stts->body + 12 + 8 * i]);
    // One entry of eight bytes can claim four billion packets, so the total is checked before the
    // list grows.
    if (track.durations.size() + n > (1u << 26)) return std::unexpected(std::string("too many packets"));
    track.durations.insert(track.durations.end(), n, delta);
  }
  if (stsz->end - stsz->body < 12) return std::unexpected(std::string("a cut size table"));
  const std::uint32_t fixed = be32(&data[stsz->body + 4]);
  const std::uint32_t samples = be32(&data[stsz->body + 8]);
  if (samples != track.durations.size() || samples == 0)
    return std::unexpected(std::string("the time and size tables disagree"));
  track.listed = samples;
  // A size other than zero here holds for every packet, and no table of sizes follows.
  if (fixed != 0) {
    track.sizes.assign(samples, fixed);
  } else {
    if ((stsz->end - stsz->body - 12) / 4 < samples) return std::unexpected(std::string("a cut size table"));
    for (std::uint32_t i = 0; i < samples; ++i) track.sizes.push_back(be32(&data[stsz->body + 12 + 4 * i]));
  }
  const Box& offsets = stco ? *stco : *co64;
  const auto chunk_count = count_of(offsets, stco ? 4 : 8);
  const auto runs = count_of(*stsc, 12);
  if (!chunk_count || !runs || *runs == 0) return std::unexpected(std::string("a cut chunk table"));
  std::size_t sample = 0;
  for (std::uint32_t c = 0; c < *chunk_count; ++c) {
    Chunk chunk;
    chunk.offset = stco ? be32(&data[offsets.body + 8 + 4 * c]) : be64(&data[offsets.body + 8 + 8 * c]);
    // The run in force for chunk c + 1 (runs name their first chunk, counting from one).
    std::optional<std::uint32_t> per_chunk;
    // Goes on to the last run that starts at or before this chunk. With runs of 5 packets from
    // chunk 1 and 2 packets from chunk 4, chunks 1 to 3 get 5 and the later ones 2.
    for (std::uint32_t r = 0; r < *runs; ++r) {
      const std::size_t at = stsc->body + 8 + 12 * r;
      if (be32(&data[at]) > c + 1) break;
      if (be32(&data[at + 8]) != 1) return std::unexpected(std::string("more than one sample description"));
      per_chunk = be32(&data[at + 4]);
    }
    if (!per_chunk) return std::unexpected(std::string("a chunk table without a first chunk"));
    chunk.samples = *per_chunk;
    // Has to come before the sum below, which reads `sizes` at these positions.
    if (sample + chunk.samples > samples)
      return std::unexpected(std::string("chunks hold more packets than there are"));
    for (std::uint32_t s = 0; s < chunk.samples; ++s) chunk.bytes += track.sizes[sample + s];
    sample += chunk.samples;
    // Compared by subtraction, since offset plus bytes could wrap for a 64-bit offset.
    if (chunk.offset > file_size || chunk.bytes > file_size - chunk.offset)
      return std::unexpected(std::string("a chunk outside the file"));
    track.chunks.push_back(chunk);
  }
  // Together with the check in the loop this makes the chunks cover each packet exactly once,
  // which the trimming in read_track relies on when it takes packets off the back.
  if (sample != samples) return std::unexpected(std::string("chunks hold fewer packets than there are"));
  if (const Box* group = only(stbl, "sgpd")) track.sgpd = copy(data, *group);
  if (const Box* group = only(stbl, "sbgp")) track.sbgp = copy(data, *group);
  return {};
}

// Walks the top-level boxes by their headers and loads only "ftyp" and "moov", so the audio itself
// is not read here. It then goes down the index level by level, copying what the new one needs.
// The errors name no file when a box is malformed; join() puts the name in front.
std::expected<Track, std::string> read_track(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + file.string());
  std::error_code ec;
  const std::uint64_t file_size = fs::file_size(file, ec);
  if (ec) return std::unexpected(ec.message());
  Track track;
  Bytes moov;
  std::uint64_t at = 0;
  while (at < file_size) {
    std::uint8_t head[16];
    // Each round seeks to its own box, because the reads before it may have stopped anywhere.
    in.seekg(static_cast<std::streamoff>(at));
    if (file_size - at < 8 || !in.read(reinterpret_cast<char*>(head), 8))
      return std::unexpected(std::string("a cut box"));
    std::uint64_t size = be32(head);
    std::size_t header = 8;
    if (size == 1) {
      if (file_size - at < 16 || !in.read(reinterpret_cast<char*>(head + 8), 8))
        return std::unexpected(std::string("a cut box"));
      size = be64(head + 8);
      header = 16;
    } else if (size == 0) {
      size = file_size - at;
    }
    if (size < header || size > file_size - at) return std::unexpected(std::string("a cut box"));
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    if (type == "ftyp" || type == "moov") {
      if (size > kMaxIndex) return std::unexpected("an oversized " + type);
      Bytes box(static_cast<std::size_t>(size));
      // Back to the start of the box: the buffer holds its header too, so children() finds one
      // "moov" in it at position 0.
      in.seekg(static_cast<std::streamoff>(at));
      if (!in.read(reinterpret_cast<char*>(box.data()), static_cast<std::streamsize>(size)))
        return std::unexpected(std::string("a cut box"));
      if (type == "ftyp" && track.ftyp.empty())
        track.ftyp = std::move(box);
      else if (type == "moov" && moov.empty())
        moov = std::move(box);
      else
        return std::unexpected("two " + type + " boxes");
    } else if (type == "moof" || type == "mvex") {
      // Fragments keep packet tables of their own outside the main index, so the tables read below
      // would not tell the whole story.
      return std::unexpected(std::string("a fragmented file"));
    }
    at += size;
  }
  if (track.ftyp.empty() || moov.empty()) return std::unexpected(std::string("no index"));
  const std::span<const std::uint8_t> data(moov);
  auto top = children(data, 0, data.size());
  if (!top || top->size() != 1) return std::unexpected(std::string("a malformed index"));
  auto movie = children(data, (*top)[0].body, (*top)[0].end);
  const Box* mvhd = movie ? only(*movie, "mvhd") : nullptr;
  // only() also answers null for several tracks, so this single check covers both none and too
  // many.
  const Box* trak = movie ? only(*movie, "trak") : nullptr;
  if (!mvhd || !trak) return std::unexpected(std::string("not one track"));
  if (only(*movie, "mvex")) return std::unexpected(std::string("a fragmented file"));
  const auto movie_time = scale_and_duration(data, *mvhd);
  if (!movie_time || movie_time->first == 0) return std::unexpected(std::string("a malformed movie header"));
  track.movie_scale = movie_time->first;
  track.movie_duration = movie_time->second;
  track.mvhd = copy(data, *mvhd);

  auto trak_boxes = children(data, trak->body, trak->end);
  const Box* tkhd = trak_boxes ? only(*trak_boxes, "tkhd") : nullptr;
  const Box* mdia = trak_boxes ? only(*trak_boxes, "mdia") : nullptr;
  if (!tkhd || !mdia) return std::unexpected(std::string("a malformed track"));
  track.tkhd = copy(data, *tkhd);
  // Without an edit list `edit_duration` stays empty and `media_time` 0, and no packet is trimmed
  // further down.
  if (const Box* edts = only(*trak_boxes, "edts")) {
    auto edits = children(data, edts->body, edts->end);
    const Box* elst = edits ? only(*edits, "elst") : nullptr;
    if (!elst || elst->end - elst->body < 8 || be32(&data[elst->body + 4]) != 1)
      return std::unexpected(std::string("not one edit"));
    const std::uint8_t version = data[elst->body];
    const std::size_t entry = elst->body + 8;
    if (version == 0 && elst->end - entry >= 12) {
      track.edit_duration = be32(&data[entry]);
      // Read as signed, since an empty edit is marked by -1. The 0x00010000 below is normal speed
      // in 16.16 fixed point.
      const auto media_time = static_cast<std::int32_t>(be32(&data[entry + 4]));
      if (media_time < 0 || be32(&data[entry + 8]) != 0x00010000)
        return std::unexpected(std::string("an empty or slow edit"));
      track.media_time = static_cast<std::uint64_t>(media_time);
    } else if (version == 1 && elst->end - entry >= 20) {
      track.edit_duration = be64(&data[entry]);
      const auto media_time = static_cast<std::int64_t>(be64(&data[entry + 8]));
      if (media_time < 0 || be32(&data[entry + 16]) != 0x00010000)
        return std::unexpected(std::string("an empty or slow edit"));
      track.media_time = static_cast<std::uint64_t>(media_time);
    } else {
      return std::unexpected(std::string("a malformed edit"));
    }
  }
  auto media = children(data, mdia->body, mdia->end);
  const Box* mdhd = media ? only(*media, "mdhd") : nullptr;
  const Box* hdlr = media ? only(*media, "hdlr") : nullptr;
  const Box* minf = media ? only(*media, "minf") : nullptr;
  // The handler type lies eight bytes into the body and must name a sound track.
  if (!mdhd || !hdlr || !minf || hdlr->end - hdlr->body < 12 ||
      std::string_view(reinterpret_cast<const char*>(&data[hdlr->body + 8]), 4) != "soun")
    return std::unexpected(std::string("not a sound track"));
  // Only the scale is used from here; the new media duration is worked out in join() from the
  // packets.
  const auto media_time = scale_and_duration(data, *mdhd);
  if (!media_time || media_time->first == 0) return std::unexpected(std::string("a malformed media header"));
  track.media_scale = media_time->first;
  track.mdhd = copy(data, *mdhd);
  track.hdlr = copy(data, *hdlr);
  auto info = children(data, minf->body, minf->end);
  const Box* smhd = info ? only(*info, "smhd") : nullptr;
  const Box* dinf = info ? only(*info, "dinf") : nullptr;
  const Box* stbl = info ? only(*info, "stbl") : nullptr;
  if (!smhd || !dinf || !stbl) return std::unexpected(std::string("a malformed media"));
  track.smhd = copy(data, *smhd);
  track.dinf = copy(data, *dinf);
  auto tables = children(data, stbl->body, stbl->end);
  const Box* stsd = tables ? only(*tables, "stsd") : nullptr;
  if (!stsd) return std::unexpected(std::string("no sample description"));
  auto setup = audio_setup(data, *stsd);
  if (!setup) return std::unexpected(std::string("not AAC as the checkpoints hold it"));
  track.setup = std::move(*setup);
  track.stsd = copy(data, *stsd);
  if (auto read = read_tables(data, *tables, file_size, track); !read) return std::unexpected(read.error());
  // Packets that start past the edit's end play nothing; FFmpeg's join leaves them out, and so does this one.
  if (track.edit_duration) {
    // Brings the edit's end from the movie's time scale to the media's, rounded to the nearest
    // unit. An edit of 30000 at scale 1000 with media at 48000 and a delay of 1024 ends at
    // 1441024. With packets of 1024 the last one kept starts at 1440768, which makes 1408 packets.
    const std::uint64_t edit_end =
        (*track.edit_duration * track.media_scale + track.movie_scale / 2) / track.movie_scale + track.media_time;
    std::uint64_t start = 0;
    std::size_t kept = 0;
    while (kept < track.durations.size() && start < edit_end) start += track.durations[kept++];
    if (kept == 0) return std::unexpected(std::string("an edit before the audio"));
    // Sizes, durations and the last chunk shrink together, so that chunk.bytes remains what
    // write_file has to copy. `listed` keeps the old count, which the checkpoint's "sbgp" still
    // refers to.
    while (track.durations.size() > kept) {
      Chunk& last = track.chunks.back();
      last.bytes -= track.sizes.back();
      track.sizes.pop_back();
      track.durations.pop_back();
      if (--last.samples == 0) track.chunks.pop_back();
    }
  }
  return track;
}

// Wraps the parts, in the order given, in a header with a 32-bit size. An empty part adds nothing,
// which index() uses for groups that are left out. The "mdat" header is written elsewhere, as its
// size may need 64 bits.
Bytes box(std::string_view type, std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::uint64_t size = 8;
  for (auto part : parts) size += part.size();
  Bytes out;
  out.reserve(static_cast<std::size_t>(size));
  put32(out, static_cast<std::uint32_t>(size));
  out.insert(out.end(), type.begin(), type.end());
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A header box with its duration set: "mvhd" and "mdhd" keep it after the time scale, "tkhd" after the track.
std::optional<Bytes> with_duration(Bytes header, std::uint64_t duration, bool track_header) {
  // The positions below assume an 8-byte box header, and a size of 1 would mean 16 bytes.
  if (header.size() < 12 || be32(&header[0]) == 1) return std::nullopt;
  const std::uint8_t version = header[8];
  // Counted from the start of the box: for version 0 the duration is at 24 in "mvhd" and "mdhd"
  // and at 28 in "tkhd", which has the track's number and a reserved word before it.
  const std::size_t at = 8 + (version == 0 ? (track_header ? 20 : 16) : (track_header ? 28 : 24));
  if (header.size() < at + (version == 0 ? 4 : 8)) return std::nullopt;
  if (version == 0) {
    // Better no header than one with the upper bits cut off; join() then reports the duration as
    // too long.
    if (duration > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    set32(header, at, static_cast<std::uint32_t>(duration));
  } else {
    set64(header, at, duration);
  }
  return header;
}

// Rounds up so that the edit does not end before the last sound: 1440001 units at 48000 become
// 30001 at 1000, not 30000.
std::uint64_t rescale_up(std::uint64_t value, std::uint64_t to, std::uint64_t from) {
  return (value * to + from - 1) / from;
}

// The joined index, with the chunks at `offsets`.
std::optional<Bytes> index(const std::vector<Track>& tracks, const std::vector<std::uint32_t>& deltas,
                           std::uint64_t media_duration, const std::vector<std::uint64_t>& offsets, bool wide) {
  // The first track supplies every header and the sample description. From the others come only
  // chunks, packet sizes and the answer to whether the roll group can be kept.
  const Track& first = tracks.front();
  // join() has made sure that the media is longer than the delay, so this cannot wrap.
  const std::uint64_t shown = media_duration - first.media_time;
  const std::uint64_t movie_duration = rescale_up(shown, first.movie_scale, first.media_scale);
  auto mvhd = with_duration(first.mvhd, movie_duration, false);
  auto tkhd = with_duration(first.tkhd, movie_duration, true);
  auto mdhd = with_duration(first.mdhd, media_duration, false);
  if (!mvhd || !tkhd || !mdhd) return std::nullopt;

  Bytes elst_body;
  // The media time is signed in a version 0 entry, hence the lower limit for it.
  const bool narrow = movie_duration <= std::numeric_limits<std::uint32_t>::max() &&
                      first.media_time <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  put32(elst_body, narrow ? 0 : 0x01000000);  // version 1 has 64-bit entries
  put32(elst_body, 1);
  if (narrow) {
    put32(elst_body, static_cast<std::uint32_t>(movie_duration));
    put32(elst_body, static_cast<std::uint32_t>(first.media_time));
  } else {
    put64(elst_body, movie_duration);
    put64(elst_body, first.media_time);
  }
  put32(elst_body, 0x00010000);
  const Bytes elst = box("elst", {elst_body});
  const Bytes edts = box("edts", {elst});

  Bytes stts_body;
  put32(stts_body, 0);
  put32(stts_body, 0);
  std::uint32_t runs = 0;
  // Equal steps in a row become one entry: 1024, 1024, 1025 is written as 2 times 1024 and 1 time
  // 1025. The count at position 4 is filled in after the loop.
  for (std::size_t i = 0; i < deltas.size();) {
    std::size_t j = i;
    while (j < deltas.size() && deltas[j] == deltas[i]) ++j;
    put32(stts_body, static_cast<std::uint32_t>(j - i));
    put32(stts_body, deltas[i]);
    ++runs;
    i = j;
  }
  set32(stts_body, 4, runs);
  const Bytes stts = box("stts", {stts_body});

  Bytes stsc_body, stsz_body, stco_body;
  put32(stsc_body, 0);
  put32(stsc_body, 0);
  put32(stsz_body, 0);
  // A fixed size of zero says that a size for each packet follows.
  put32(stsz_body, 0);
  put32(stsz_body, static_cast<std::uint32_t>(deltas.size()));
  put32(stco_body, 0);
  put32(stco_body, static_cast<std::uint32_t>(offsets.size()));
  std::uint32_t chunk_number = 0, stsc_runs = 0, last_per_chunk = 0;
  for (const Track& track : tracks) {
    for (const Chunk& chunk : track.chunks) {
      ++chunk_number;
      // A run is written only where the packets per chunk change: chunks of 5, 5 and 2 give runs
      // from chunk 1 and chunk 3. Chunk numbers go on from one file to the next, so a run may span
      // files.
      if (stsc_runs == 0 || chunk.samples != last_per_chunk) {
        put32(stsc_body, chunk_number);
        put32(stsc_body, chunk.samples);
        put32(stsc_body, 1);
        ++stsc_runs;
        last_per_chunk = chunk.samples;
      }
    }
    for (std::uint32_t size : track.sizes) put32(stsz_body, size);
  }
  set32(stsc_body, 4, stsc_runs);
  for (std::uint64_t offset : offsets) {
    if (wide)
      put64(stco_body, offset);
    else
      put32(stco_body, static_cast<std::uint32_t>(offset));
  }
  const Bytes stsc = box("stsc", {stsc_body});
  const Bytes stsz = box("stsz", {stsz_body});
  const Bytes stco = box(wide ? "co64" : "stco", {stco_body});

  // The packets' roll group, where every checkpoint has the same one over all its packets.
  Bytes groups;
  // A "sbgp" of 28 bytes has room for a single entry, whose packet count lies at 20. It is
  // compared with `listed`, not with the packets kept, because the trimming did not touch this
  // box. If one checkpoint differs, the groups are left out for all.
  const bool rolls = std::all_of(tracks.begin(), tracks.end(), [&](const Track& track) {
    return !track.sgpd.empty() && track.sgpd == first.sgpd && track.sbgp.size() == 28 && be32(&track.sbgp[16]) == 1 &&
           be32(&track.sbgp[20]) == track.listed;
  });
  if (rolls) {
    Bytes sbgp = first.sbgp;
    // The one entry is stretched over all packets of the joined file.
    set32(sbgp, 20, static_cast<std::uint32_t>(deltas.size()));
    groups.insert(groups.end(), first.sgpd.begin(), first.sgpd.end());
    groups.insert(groups.end(), sbgp.begin(), sbgp.end());
  }
  const Bytes stbl = box("stbl", {first.stsd, stts, stsc, stsz, stco, groups});
  const Bytes minf = box("minf", {first.smhd, first.dinf, stbl});
  const Bytes mdia = box("mdia", {*mdhd, first.hdlr, minf});
  const Bytes trak = box("trak", {*tkhd, edts, mdia});
  return box("moov", {*mvhd, trak});
}

// write() may take only part of the data or be interrupted by a signal, so it goes on until all is
// written. On false, errno still tells why, and the caller puts it in its message.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::expected<void, std::string> write_file(const fs::path& output, const std::vector<fs::path>& inputs,
                                            const std::vector<Track>& tracks, const Bytes& head,
                                            std::uint64_t payload) {
  // A file already at `output` is emptied here, and a failure further down removes it.
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(fmt::format("Failed to create {}: {}", output.string(), std::strerror(errno)));
  auto fail = [&](const std::string& what) -> std::expected<void, std::string> {
    // The text is made first, since closing and removing may change errno.
    const std::string reason = fmt::format("{}: {}", what, std::strerror(errno));
    ::close(fd);
    std::error_code ec;
    fs::remove(output, ec);
    return std::unexpected(reason);
  };
  Bytes mdat;
  // The 16-byte form has to be chosen by the same test as in join(), or every chunk offset in the
  // index would be off by eight.
  if (payload + 8 > std::numeric_limits<std::uint32_t>::max()) {
    put32(mdat, 1);
    mdat.insert(mdat.end(), {'m', 'd', 'a', 't'});
    put64(mdat, payload + 16);
  } else {
    put32(mdat, static_cast<std::uint32_t>(payload + 8));
    mdat.insert(mdat.end(), {'m', 'd', 'a', 't'});
  }
  if (!write_all(fd, head.data(), head.size()) || !write_all(fd, mdat.data(), mdat.size()))
    return fail("Failed to write " + output.string());
  Bytes buffer(1u << 20);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const int in = ::open(inputs[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail("Failed to open " + inputs[i].string());
    // Files and chunks go out in the order in which join() gave them their offsets; bytes of the
    // input that belong to no chunk are not copied.
    for (const Chunk& chunk : tracks[i].chunks) {
      std::uint64_t left = chunk.bytes;
      auto at = static_cast<off_t>(chunk.offset);
      while (left > 0) {
        const ssize_t n = ::pread(in, buffer.data(), std::min<std::uint64_t>(left, buffer.size()), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // Reading nothing means that the file ends before its index says. That sets no errno, so
          // one is given for the message.
          if (n == 0) errno = EIO;
          ::close(in);
          return fail("Failed to read " + inputs[i].string());
        }
        if (!write_all(fd, buffer.data(), static_cast<std::size_t>(n))) {
          ::close(in);
          return fail("Failed to write " + output.string());
        }
        left -= static_cast<std::uint64_t>(n);
        at += n;
      }
    }
    ::close(in);
  }
  // Some file systems report a failed write only at the close. The descriptor is gone by then, so
  // the clean-up is done here and not through fail(), which would close it again.
  if (::close(fd) != 0) {
    const std::string reason = fmt::format("Failed to write {}: {}", output.string(), std::strerror(errno));
    std::error_code ec;
    fs::remove(output, ec);
    return std::unexpected(reason);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> join(const std::vector<fs::path>& inputs, const fs::path& output) {
  if (inputs.empty()) return std::unexpected(std::string("nothing to join"));
  std::vector<Track> tracks;
  for (const fs::path& input : inputs) {
    auto track = read_track(input);
    if (!track) return std::unexpected(fmt::format("{}: {}", input.filename().string(), track.error()));
    // The first input is compared with itself and so passes; the later ones are compared with it.
    const Track& first = tracks.empty() ? *track : tracks.front();
    if (track->setup != first.setup || track->media_scale != first.media_scale ||
        track->movie_scale != first.movie_scale || track->stsd.empty())
      return std::unexpected(fmt::format("{}: another codec set-up than the first", input.filename().string()));
    tracks.push_back(std::move(*track));
  }

  // Each file at the sum of the durations before it, its delay packet overlapping the file before moved to
  // just after that file's last packet, as FFmpeg's join places them; the first file's delay is edited out.
  std::vector<std::uint64_t> times;
  // In units of the media's time scale, like `times`.
  std::uint64_t file_start = 0;
  const std::uint64_t first_delay = tracks.front().media_time;
  for (const Track& track : tracks) {
    std::uint64_t in_file = 0;
    for (std::uint32_t duration : track.durations) {
      auto time =
          static_cast<std::int64_t>(file_start + in_file + first_delay) - static_cast<std::int64_t>(track.media_time);
      // Keeps the times strictly rising. With a scale of 48000, a delay of 1024 and 30-second
      // files, the first file's last packet is at 1440768 and the second file's first one would be
      // at 1440000, so it moves to 1440769. The next, at 1441024, stays in place.
      if (!times.empty() && time <= static_cast<std::int64_t>(times.back()))
        time = static_cast<std::int64_t>(times.back()) + 1;
      if (time < 0) time = 0;
      times.push_back(static_cast<std::uint64_t>(time));
      in_file += duration;
    }
    // FFmpeg's join starts the next file at the movie's duration, which the header rounds up to its time scale.
    file_start += (track.movie_duration * track.media_scale + track.movie_scale / 2) / track.movie_scale;
  }
  std::vector<std::uint32_t> deltas(times.size());
  for (std::size_t i = 0; i + 1 < times.size(); ++i) {
    // The times only rise, so this is at least 1 and cannot wrap.
    const std::uint64_t delta = times[i + 1] - times[i];
    if (delta > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(std::string("a gap too long"));
    deltas[i] = static_cast<std::uint32_t>(delta);
  }
  // No packet follows the last one, so it keeps the duration its own file gave it.
  deltas.back() = tracks.back().durations.back();
  const std::uint64_t media_duration = times.back() + deltas.back();
  // index() subtracts the delay from this duration.
  if (media_duration <= first_delay) return std::unexpected(std::string("no audio after the delay"));

  std::uint64_t payload = 0;
  std::size_t chunk_count = 0;
  for (const Track& track : tracks) {
    // Counted after read_track has trimmed the chunks, so packets past an edit's end take no space
    // in the output.
    for (const Chunk& chunk : track.chunks) payload += chunk.bytes;
    chunk_count += track.chunks.size();
  }
  // The index's size does not depend on the offsets it holds: built once to learn it, once with them.
  for (const bool wide : {false, true}) {
    std::vector<std::uint64_t> offsets(chunk_count, 0);
    auto sizing = index(tracks, deltas, media_duration, offsets, wide);
    if (!sizing) return std::unexpected(std::string("a duration too long for the headers"));
    const std::uint64_t mdat_header = payload + 8 > std::numeric_limits<std::uint32_t>::max() ? 16 : 8;
    // The file is laid out as "ftyp", "moov", the "mdat" header and then the packets, so the first
    // chunk starts behind all three.
    std::uint64_t at = tracks.front().ftyp.size() + sizing->size() + mdat_header;
    std::size_t n = 0;
    for (const Track& track : tracks)
      for (const Chunk& chunk : track.chunks) {
        offsets[n++] = at;
        at += chunk.bytes;
      }
    // `at` is now the end of the file. Past 32 bits the whole plan is made again with 64-bit
    // offsets, whose larger table also moves every chunk.
    if (!wide && at > std::numeric_limits<std::uint32_t>::max()) continue;
    // Only the offsets differ from the sizing call, and they cannot make it fail, so the result is
    // used without a check.
    auto moov = index(tracks, deltas, media_duration, offsets, wide);
    Bytes head = tracks.front().ftyp;
    head.insert(head.end(), moov->begin(), moov->end());
    return write_file(output, inputs, tracks, head, payload);
  }
  // The second round does not take the `continue` above, so the loop returns at the latest there.
  return std::unexpected(std::string("unreachable"));
}

}  // namespace audio::storage::mp4
