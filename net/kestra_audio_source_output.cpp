/*
 * Plays one remote speaker's voice segments from a looping clip and keeps what each speaker's
 * output rendered for writing to WAV files. The factory builds a ring and hands it to New, which
 * ties it to an audio source. From then on Feed stores segments by absolute index while Update
 * follows the play head, silences and frees the slots it has left, and pauses or resumes the
 * source. The two share slotSegment_, whose filled entries are the count that decides playback,
 * and segments_, which lets Feed refuse repeats. Rendered audio is gathered in a process-wide map
 * that outlives the outputs.
 */
#include "net/kestra_audio_source_output.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/engine/debug.h"
#include "platform/engine/media/wav_file.h"

#include "platform/engine/media/audio_source.h"
#include "platform/engine/scene_object.h"

namespace corvend::net {

// --- CircularAudioClip ---

CircularAudioClip::CircularAudioClip(std::int32_t frequency, std::int32_t channels, std::int32_t segDataLen,
                                     std::int32_t segCount, const std::string& clipName)
    : segCount_(segCount), segDataLen_(segDataLen) {
  // Multiplied in 64 bits so that large sizes cannot overflow before the limit check; sizes that
  // fail it leave clip_ null, which New refuses.
  const long long frames = static_cast<long long>(segDataLen) * segCount;
  if (segDataLen > 0 && segCount > 0 && frames <= engine::AudioClip::kMaxSamples)
    clip_ = engine::AudioClip::Create(clipName.empty() ? "clip" : clipName, static_cast<int>(frames), channels,
                                      frequency, false);
}

// Slots count from the origin: with origin 100 and 10 slots, 101 gives 1, 110 gives 0 and 113
// gives 3. The origin itself gives -1, so callers must treat it apart.
std::int32_t CircularAudioClip::GetNormalizedIndex(std::int32_t absoluteIndex) const {
  if (firstIndex_ == -1 || firstIndex_ >= absoluteIndex) return -1;
  return static_cast<std::int32_t>((static_cast<std::int64_t>(absoluteIndex) - firstIndex_) % segCount_);
}

bool CircularAudioClip::Write(std::int32_t absoluteIndex, const std::vector<float>& audioSegment) {
  if (absoluteIndex < 0) return false;
  if (audioSegment.size() != static_cast<std::size_t>(segDataLen_)) return false;
  if (absoluteIndex < firstIndex_) return false;
  if (firstIndex_ == -1) {
    firstIndex_ = absoluteIndex;
    return true;
  }
  // A repeat of the origin succeeds without storing anything, just as its first write did.
  if (absoluteIndex == firstIndex_) return true;
  if (!clip_) return false;
  const std::int32_t slot = GetNormalizedIndex(absoluteIndex);
  return clip_->SetData(audioSegment, slot * segDataLen_);
}

bool CircularAudioClip::Clear(std::int32_t index) {
  if (index < 0) return false;
  // With origin 100 and 10 slots, 3 and 113 both clear slot 3. An index that maps to no slot
  // clears nothing, yet the call still returns true.
  const std::int32_t slot = index < segCount_ ? index : GetNormalizedIndex(index);
  if (slot >= 0 && clip_) {
    const std::vector<float> zeros(static_cast<std::size_t>(segDataLen_) * static_cast<std::size_t>(clip_->channels()));
    clip_->SetData(zeros, slot * segDataLen_);
  }
  return true;
}

void CircularAudioClip::Clear() {
  if (!clip_) return;
  const std::vector<float> zeros(clip_->data().size());
  clip_->SetData(zeros, 0);
}

// --- KestraAudioSourceOutput ---

float GetCurrentNormPosition(const engine::AudioSource& source) {
  const engine::AudioClip* clip = source.clip().get();
  if (!clip || clip->samples() <= 0) return 0.0f;
  return static_cast<float>(source.timeSamples()) / static_cast<float>(clip->samples());
}

KestraAudioSourceOutput* KestraAudioSourceOutput::New(std::unique_ptr<CircularAudioClip> buffer,
                                                      engine::AudioSource* source, std::int32_t minSegCount) {
  if (!buffer || !buffer->AudioClip() || !engine::EngineObject::IsAlive(source)) return nullptr;
  KestraAudioSourceOutput* output = source->sceneObject()->AddComponent<KestraAudioSourceOutput>();
  const std::int32_t segCount = buffer->SegCount();
  // With 10 slots, 0 becomes 10, 25 becomes 10 and -3 becomes 1. A threshold above the slot count
  // could never be reached, so playback would never start.
  output->minSegCount_ = minSegCount == 0 ? segCount : std::clamp(minSegCount, 1, segCount);
  output->slotSegment_.assign(static_cast<std::size_t>(segCount), -1);
  source->loop = true;
  source->SetClip(buffer->AudioClip());
  if (tapOutputs) source->SetOutputTap(true);
  output->source_ = object::Ref<engine::Behaviour>(source);
  output->ring_ = std::move(buffer);
  return output;
}

engine::AudioSource* KestraAudioSourceOutput::AudioSource() const {
  // The cast holds because New is the only place that sets source_, and it sets it from an
  // AudioSource.
  return static_cast<engine::AudioSource*>(source_.get());
}

std::string KestraAudioSourceOutput::ID() const { return ring_->AudioClip()->name(); }

// The clip's name is the only store of the ID, so after SetID("7") ID() answers "Kestra Peer #7".
// The prefix must stay equal to kPeerPrefix, or WriteVoiceOutputs skips the output.
void KestraAudioSourceOutput::SetID(const std::string& id) { ring_->AudioClip()->SetName("Kestra Peer #" + id); }

std::int32_t KestraAudioSourceOutput::PlayingSlot() const {
  const engine::AudioSource* source = AudioSource();
  if (!engine::EngineObject::IsAlive(source)) return 0;
  // Truncation picks the slot: position 0.37 of 10 slots is slot 3. The clamp keeps a rounded-up
  // position inside the ring.
  const auto slot = static_cast<std::int32_t>(GetCurrentNormPosition(*source) * static_cast<float>(ring_->SegCount()));
  return std::clamp(slot, 0, ring_->SegCount() - 1);
}

// Also frees the slot, so a forgotten segment no longer counts as waiting.
void KestraAudioSourceOutput::Forget(std::int32_t index) {
  segments_.erase(index);
  for (std::int32_t& held : slotSegment_)
    if (held == index) held = -1;
}

// The frequency and channel count are ignored: samples are stored as they come, and only their
// length is checked, in Write.
void KestraAudioSourceOutput::Feed(std::int32_t index, std::int32_t, std::int32_t,
                                   const std::vector<float>& audioSamples) {
  if (!IsAlive(this) || !ring_) return;
  if (segments_.count(index)) return;
  const std::int64_t history = static_cast<std::int64_t>(kHistoryRings) * ring_->SegCount();
  // With 10 slots the history is 40, so once 100 is the newest, 60 and below are refused. Their
  // entries in segments_ are gone by then, so the repeat check alone would let them in again.
  if (newest_ >= 0 && index <= newest_ - history) return;  // too late
  const std::int32_t playing = PlayingSlot();
  const std::int32_t target = ring_->GetNormalizedIndex(index);
  // The first segment has target -1 and passes. A segment dropped here is not recorded, so a later
  // copy can still be taken once the head has moved on.
  if (target == playing) return;
  // Must be read before Write, which fixes the origin.
  const bool origin = ring_->firstIndex() == -1;
  if (!ring_->Write(index, audioSamples)) return;
  // The origin takes slot 0 because GetNormalizedIndex gives -1 for it. It counts as waiting
  // although its samples were not stored.
  const std::int32_t slot = origin || index == ring_->firstIndex() ? 0 : ring_->GetNormalizedIndex(index);
  std::int32_t& held = slotSegment_[static_cast<std::size_t>(slot)];
  if (held != -1 && held != index) segments_[held] = Status::Behind;  // overwritten before it was played
  held = index;
  segments_[index] = Status::Ahead;
  if (index > newest_) {
    newest_ = index;
    while (!segments_.empty() && segments_.begin()->first <= newest_ - history) Forget(segments_.begin()->first);
  }
}

void KestraAudioSourceOutput::Feed(const ChatroomAudioSegment& segment) {
  Feed(segment.segmentIndex, segment.frequency, segment.channelCount, segment.samples);
}

std::int32_t KestraAudioSourceOutput::WaitingCount() const {
  std::int32_t n = 0;
  for (std::int32_t held : slotSegment_) n += held != -1 ? 1 : 0;
  return n;
}

void KestraAudioSourceOutput::Update() {
  engine::AudioSource* source = AudioSource();
  if (!ring_ || !engine::EngineObject::IsAlive(source) || !source->clip()) return;
  const std::int32_t segCount = ring_->SegCount();
  const auto current = static_cast<std::int32_t>(GetCurrentNormPosition(*source) * static_cast<float>(segCount));
  if (current != lastIndex_) {
    // Every slot the head has left is silenced and its segment has been played.
    if (lastIndex_ >= 0) {
      // Wraps with the ring: a head that went from slot 8 to slot 1 of 10 frees 8, 9 and 0.
      for (std::int32_t s = lastIndex_; s != current; s = (s + 1) % segCount) {
        ring_->Clear(s);
        std::int32_t& held = slotSegment_[static_cast<std::size_t>(s)];
        if (held != -1) segments_[held] = Status::Behind;
        held = -1;
      }
    }
    // The segment being played keeps its slot, so it still counts as waiting until the head
    // leaves.
    const std::int32_t now = slotSegment_[static_cast<std::size_t>(std::clamp(current, 0, segCount - 1))];
    if (now != -1) segments_[now] = Status::Current;
    lastIndex_ = current;
  }
  // Counted after the slots above are freed, so playback stops in the same update in which the
  // head leaves the last segment. Between 1 and minSegCount_ - 1 the source is left as it is: with
  // a minimum of 5, playback starts at 5, runs on down to 1, stops at 0 and needs 5 again.
  const std::int32_t waiting = WaitingCount();
  if (waiting == 0) {
    source->mute = true;
    source->Pause();
  } else if (waiting >= minSegCount_) {
    source->mute = false;
    if (!source->isPlaying()) source->Play();
  }
}

namespace {
struct Recording {
  int frequency = 0, channels = 1;
  std::vector<float> samples;
};
// What outputs already gone rendered, by their ID.
std::map<std::string, Recording>& Recordings() {
  static std::map<std::string, Recording> recordings;
  return recordings;
}
void Keep(const std::string& id, engine::AudioSource& source) {
  // The entry is made even when nothing was rendered; its frequency then stays 0 and
  // WriteVoiceOutputs skips it.
  Recording& r = Recordings()[id];
  std::vector<float> more = source.TakeTappedSamples();
  if (more.empty()) return;
  r.frequency = source.tappedFrequency();
  r.channels = source.tappedChannels();
  r.samples.insert(r.samples.end(), more.begin(), more.end());
}
constexpr std::string_view kPeerPrefix = "Kestra Peer #";
}  // namespace

// Saves the tapped audio under the clip's name, so a speaker who left before WriteVoiceOutputs
// runs still gets a file.
void KestraAudioSourceOutput::OnDestroy() {
  engine::AudioSource* source = AudioSource();
  if (source && ring_ && source->outputTap()) Keep(ring_->AudioClip()->name(), *source);
}

// Writing the files does not empty the map, so without this call later files would begin with the
// older audio again.
void ResetVoiceOutputRecordings() { Recordings().clear(); }

std::vector<std::string> WriteVoiceOutputs(const std::string& dir) {
  for (KestraAudioSourceOutput* o :
       engine::EngineObject::FindObjectsByType<KestraAudioSourceOutput>(engine::FindObjectsInactive::Include))
    if (engine::AudioSource* source = o->AudioSource(); source && source->outputTap()) Keep(o->ID(), *source);
  std::vector<std::string> written;
  std::error_code ec;
  // The error code keeps this from throwing; a directory that could not be made shows up as a
  // logged failure for each file.
  std::filesystem::create_directories(dir, ec);
  for (const auto& [id, r] : Recordings()) {
    if (!id.starts_with(kPeerPrefix) || r.frequency <= 0) continue;
    const std::string peer = id.substr(kPeerPrefix.size());
    // Only digits and minus signs may enter the file name, so an ID cannot carry a path separator:
    // "Kestra Peer #7" becomes peer-7.wav.
    if (peer.empty() || !std::all_of(peer.begin(), peer.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; }))
      continue;
    const std::filesystem::path path = std::filesystem::path(dir) / ("peer-" + peer + ".wav");
    const std::vector<std::uint8_t> bytes = engine::WavFile::Write({r.channels, r.frequency, r.samples});
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A stream that failed to open fails this test too, so one check covers opening and writing.
    if (!out) {
      engine::Debug::LogError("Voice output: could not write " + path.string());
      continue;
    }
    written.push_back(path.string());
  }
  return written;
}

std::shared_ptr<IAudioOutput> KestraAudioSourceOutput::Factory::Create(std::int32_t samplingRate,
                                                                        std::int32_t channelCount,
                                                                        std::int32_t segmentLength,
                                                                        engine::AudioSource* audioSource) {
  KestraAudioSourceOutput* output = New(
      std::make_unique<CircularAudioClip>(samplingRate, channelCount, segmentLength, BufferSegCount), audioSource,
      MinSegCount);
  if (!output) return nullptr;
  // The component belongs to its object; the handle only keeps it allocated.
  object::Ref<KestraAudioSourceOutput> keep(output);
  // The deleter drops the reference instead of deleting, so releasing the last handle does not
  // destroy the component.
  return std::shared_ptr<IAudioOutput>(output, [keep](IAudioOutput*) mutable { keep.reset(); });
}

}  // namespace corvend::net
