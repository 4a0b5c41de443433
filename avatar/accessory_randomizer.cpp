/*
 * An id becomes a 32-bit seed, the seed a stream of floats, and each float one component's change
 * to scene objects or materials. AccessoryRandomizer::Apply drives this, taking one draw per live
 * component in list order, so the order of randomComponents is part of the look. A group passes
 * its single draw on to its members.
 */
#include "avatar/accessory_randomizer.h"

#include <algorithm>
#include <cmath>

namespace corvend::avatar {

namespace {

// Next UTF-16 code unit of a UTF-8 text; a malformed byte counts as U+FFFD.
class Utf16Units {
 public:
  explicit Utf16Units(std::string_view s) : s_(s) {}
  bool Next(std::uint16_t& unit) {
    if (pendingLow_) {
      unit = pendingLow_;
      pendingLow_ = 0;
      return true;
    }
    if (i_ >= s_.size()) return false;
    const auto b = static_cast<unsigned char>(s_[i_]);
    std::uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07;
    } else {
      len = 0;
    }
    if (len > 1) {
      bool ok = i_ + len <= s_.size();
      for (size_t k = 1; ok && k < len; ++k) {
        const auto c = static_cast<unsigned char>(s_[i_ + k]);
        ok = (c & 0xC0) == 0x80;
        cp = (cp << 6) | (c & 0x3F);
      }
      // A truncated or broken sequence advances by one byte only, so decoding resumes at the very
      // next byte.
      if (!ok) cp = 0xFFFD, len = 1;
    } else if (len == 0) {
      len = 1;
    }
    i_ += len;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      // U+1F600 leaves 0xF600, giving 0xD83D now and 0xDE00 on the next call. A low half is never
      // 0, so 0 can mean that none is waiting.
      cp -= 0x10000;
      unit = static_cast<std::uint16_t>(0xD800 + (cp >> 10));
      pendingLow_ = static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF));
      return true;
    }
    unit = static_cast<std::uint16_t>(cp > 0xFFFF ? 0xFFFD : cp);
    return true;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
  std::uint16_t pendingLow_ = 0;
};

}  // namespace

std::int32_t SeedHash(std::string_view utf8) {
  std::uint32_t h1 = 5381, h2 = 5381;
  Utf16Units units(utf8);
  std::uint16_t u = 0;
  bool first = true;
  while (units.Next(u) && u != 0) {
    if (first)
      h1 = (h1 * 33u) ^ u;
    else
      h2 = (h2 * 33u) ^ u;
    first = !first;
  }
  return static_cast<std::int32_t>(h1 + h2 * 1566083941u);
}

AccessoryRandom::AccessoryRandom(std::int32_t seed) {
  state_ = 0;
  NextUInt();
  // The inner cast stops sign extension: seed -1 adds 4294967295. The step before and the step
  // after are part of the sequence, and dropping either would change every look.
  state_ += static_cast<std::uint64_t>(static_cast<std::uint32_t>(seed)) + 0x853c49e6748fea9bULL;
  NextUInt();
}

std::uint32_t AccessoryRandom::NextUInt() {
  const std::uint64_t old = state_;
  state_ = old * 6364136223846793005ULL + 1442695040888963407ULL;
  const auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
  const auto rot = static_cast<std::uint32_t>(old >> 59u);
  // The mask covers rot = 0, where a shift by 32 would be undefined.
  return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
}

float AccessoryRandom::Value() {
  // 24 bits, so every value is exact in a float and 1 is reachable.
  return static_cast<float>(NextUInt() >> 8) / 16777215.0f;
}

void AccRandGroup::Apply(float rarityValue, std::int32_t seed, float randomValue) {
  if (applying_) return;
  applying_ = true;
  // Clears the flag on every exit, so an exception from a member cannot leave the group ignoring
  // later calls.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{applying_};
  const auto members = groupedComponents;  // a member may edit the list
  for (auto& c : members)
    if (engine::EngineObject::IsAlive(c.get())) c->Apply(rarityValue, seed, randomValue);
}

void AccRand_Enable::Apply(float rarityValue, std::int32_t, float) {
  // A value equal to the threshold switches the targets on with either setting of flip.
  const bool on = flip ? rarityValue <= enableThreshold : rarityValue >= enableThreshold;
  for (auto& o : targetGos)
    if (engine::EngineObject::IsAlive(o.get())) o->SetActive(on);
}

void AccRand_Material::Apply(float rarityValue, std::int32_t, float) {
  if (possibleMaterials.empty() || !engine::EngineObject::IsAlive(renderer.get())) return;
  const int count = static_cast<int>(possibleMaterials.size());
  // With three materials, 0.34 gives 1.02 and picks index 1, while 1.0 gives 3 and is clamped to
  // 2.
  const float scaled = std::floor(static_cast<float>(count) * rarityValue);
  // NaN and huge values clamp too.
  const int k = !(scaled >= 0) ? 0 : scaled >= static_cast<float>(count - 1) ? count - 1 : static_cast<int>(scaled);
  std::vector<Ref<engine::Material>> slots = renderer->sharedMaterials();
  for (size_t i = 0; i < slots.size(); ++i)
    if (std::find(materialIndexes.begin(), materialIndexes.end(), static_cast<std::int32_t>(i)) != materialIndexes.end())
      slots[i] = possibleMaterials[static_cast<size_t>(k)];
  renderer->SetSharedMaterials(std::move(slots));
}

void AccessoryRandomizer::Apply(std::string_view randomSeed) {
  // The search runs only while the list is empty, so components added after a first successful
  // search are not picked up.
  if (randomComponents.empty())
    for (auto* c : GetComponents<AccRandComponent>()) randomComponents.emplace_back(c);
  seed = SeedHash(randomSeed);
  AccessoryRandom random(seed);
  for (auto& c : randomComponents) {
    // Skipped before drawing, so a dead entry uses up no number and later components receive
    // earlier draws.
    if (!engine::EngineObject::IsAlive(c.get())) continue;
    randomValue = random.Value();
    rarityValue = rarityCurve.Evaluate(randomValue);
    c->Apply(rarityValue, seed, randomValue);
  }
}

}  // namespace corvend::avatar
