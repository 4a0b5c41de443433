/*
 * Checks the value readers on bytes laid out by hand, without a plugin or a running script. Params
 * builds the parallel kind, pointer and size arrays that the GetParameterAs readers take; its
 * count() has to run after the last add and before the pointers are used. The remaining tests pass
 * raw memory straight to the pointer readers, covering number conversion, composite layouts,
 * length limits and the text form of a thread handle. Expected values concentrate on the edges:
 * saturation, wrong kinds, absent parameters, near-zero vectors and null pointers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/luau_values.h"

namespace corvend::core {
namespace {

// One call's parallel parameter arrays, built by the test.
struct Params {
  // Entry i of types, sizes and storage describes parameter i, and each add extends all three
  // together. The pointer array stays empty until count() fills it.
  std::vector<int32_t> types;
  std::vector<const void*> data;
  std::vector<int32_t> sizes;
  std::vector<std::vector<unsigned char>> storage;

  template <typename T>
  Params& Add(int32_t type, const T& value) {
    // Stores exactly sizeof(T) bytes, so numbers must be passed as doubles: Add(POD_INT32, 42)
    // would store four bytes where the reader takes eight.
    storage.emplace_back(sizeof(T));
    std::memcpy(storage.back().data(), &value, sizeof(T));
    types.push_back(type);
    // Numbers and vectors have a fixed width and their pointer readers take no size, so 0 will do;
    // strings need the real count.
    sizes.push_back(0);
    return *this;
  }
  Params& AddFloats(int32_t type, std::vector<float> floats) {
    storage.emplace_back(floats.size() * sizeof(float));
    std::memcpy(storage.back().data(), floats.data(), storage.back().size());
    types.push_back(type);
    sizes.push_back(0);
    return *this;
  }
  Params& AddString(std::string_view text) {
    // No terminator is stored, so the size alone ends the text. It counts bytes: "héllo" is 6,
    // because é takes two in UTF-8.
    storage.emplace_back(text.begin(), text.end());
    types.push_back(POD_STRING);
    sizes.push_back(static_cast<int32_t>(text.size()));
    return *this;
  }
  int32_t count() {
    // Rebuilt from scratch, so calling count() again after further adds does not duplicate
    // pointers.
    data.clear();
    for (auto& s : storage) data.push_back(s.data());
    return static_cast<int32_t>(types.size());
  }
};

TEST(LuauCoreValuesTest, Int32FromDoubleTruncatesAndSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    int32_t out;
  };
  // -2.9 gives -2, not the floor -3. NaN compares false against both limits, so without its own
  // check it would reach a cast whose result is undefined.
  const Case cases[] = {
      {2.9, 2},           {-2.9, -2},          {0.0, 0},
      {2147483647.9, 2147483647},              {-2147483648.9, -2147483648},
      {1e10, 2147483647}, {-1e10, -2147483648}, {inf, 2147483647},
      {-inf, -2147483648}, {std::nan(""), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(luau_values::NewInt32FromPointer(&c.in), c.out) << c.in;
}

TEST(LuauCoreValuesTest, ParameterReadersReadOnlyAcceptedKindsAndElseFallBack) {
  Params p;
  p.Add(POD_DOUBLE, 7.5)
      .Add(POD_INT32, 42.0)           // integers arrive as doubles
      .Add(POD_BOOL, 1.0)             // and so do truth values
      .AddString("héllo")
      .AddFloats(POD_VECTOR3, {1, 2, 3})
      .Add(POD_LUAFUNCTION, 12.0);
  const int32_t n = p.count();
  const int32_t* t = p.types.data();
  const void* const* d = p.data.data();
  const int32_t* s = p.sizes.data();

  EXPECT_EQ(luau_values::GetParameterAsInt32(0, n, t, d, s), 7);
  EXPECT_EQ(luau_values::GetParameterAsInt32(1, n, t, d, s), 42);
  // A function crosses as a number too, and the int reader accepts that kind.
  EXPECT_EQ(luau_values::GetParameterAsInt32(5, n, t, d, s), 12);
  EXPECT_EQ(luau_values::GetParameterAsInt32(2, n, t, d, s), 0);  // a bool is not accepted
  EXPECT_FLOAT_EQ(luau_values::GetParameterAsFloat(0, n, t, d, s), 7.5f);
  // The float reader is stricter than the int reader: it turns down POD_INT32 and gives 0 although
  // the bytes hold 42.0.
  EXPECT_EQ(luau_values::GetParameterAsFloat(1, n, t, d, s), 0.0f);

  bool exists = false;
  EXPECT_TRUE(luau_values::GetParameterAsBool(2, n, t, d, s, exists));
  EXPECT_TRUE(exists);
  // `exists` is still true from the call above, so this proves the reader clears it for a wrong
  // kind.
  EXPECT_FALSE(luau_values::GetParameterAsBool(0, n, t, d, s, exists));
  EXPECT_FALSE(exists);

  uint64_t hash = 1;
  auto text = luau_values::GetParameterAsStringWithHash(3, n, t, d, s, hash);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "héllo");
  EXPECT_EQ(hash, StringPool::MakeHash("héllo"));
  // The hash still holds the value for "héllo", so the 0 expected next must be written by the
  // failing read.
  EXPECT_EQ(luau_values::GetParameterAsStringWithHash(0, n, t, d, s, hash), nullptr);
  EXPECT_EQ(hash, 0u);

  EXPECT_TRUE(luau_values::GetParameterAsVector3(4, n, t, d, s).Equals({1, 2, 3}));
  EXPECT_TRUE(luau_values::GetParameterAsVector3(0, n, t, d, s).Equals({0, 0, 0}));

  // Absent parameters (index past the count) give the fixed fallbacks.
  const engine::Color white = luau_values::GetParameterAsColor(9, n, t, d, s);
  EXPECT_EQ(white.r, 1.0f);
  EXPECT_EQ(white.a, 1.0f);
  const engine::Quaternion identity = luau_values::GetParameterAsQuaternion(9, n, t, d, s);
  EXPECT_EQ(identity.w, 1.0f);
  EXPECT_EQ(identity.x, 0.0f);
  const engine::Ray ray = luau_values::GetParameterAsRay(9, n, t, d, s);
  EXPECT_TRUE(ray.origin.Equals({0, 0, 0}));
  EXPECT_TRUE(ray.direction.Equals({0, 0, 0}));
  // A negative index counts as absent, just like 9 with only six parameters.
  EXPECT_EQ(luau_values::GetParameterAsInt32(-1, n, t, d, s), 0);
  EXPECT_EQ(luau_values::GetParameterAsString(9, n, t, d, s), nullptr);
}

TEST(LuauCoreValuesTest, CompositeReadersFollowTheWireLayouts) {
  // The normal {0, 3, 4} has length 5 and becomes {0, 0.6, 0.8}. The distance stays 2; it is not
  // divided by 5.
  const float plane[4] = {0, 3, 4, 2};
  const engine::Plane p = luau_values::NewPlaneFromPointer(plane);
  EXPECT_TRUE(p.normal.Equals({0, 0.6f, 0.8f}));
  EXPECT_EQ(p.distance, 2.0f);

  // The direction's length, 0.000001, is below kNormalizeEpsilon (0.00001), so it becomes zero
  // instead of being scaled up to {0, 0, 1}.
  const float degenerate[6] = {1, 2, 3, 0, 0, 0.000001f};
  const engine::Ray r = luau_values::NewRayFromPointer(degenerate);
  EXPECT_TRUE(r.origin.Equals({1, 2, 3}));
  EXPECT_TRUE(r.direction.Equals({0, 0, 0}));
  const float flat[4] = {0, 0, 0, 5};
  EXPECT_TRUE(luau_values::NewPlaneFromPointer(flat).normal.Equals({0, 0, 0}));

  float columns[16];
  // Each value is its own position, so element (row, column) must equal column * 4 + row; (0, 1)
  // gives 4, where a row-by-row read would give 1.
  for (int i = 0; i < 16; ++i) columns[i] = static_cast<float>(i);
  const engine::Matrix4x4 m = luau_values::NewMatrixFromPointer(columns);
  EXPECT_EQ(m(1, 0), 1.0f);  // the first four floats are column 0
  EXPECT_EQ(m(0, 1), 4.0f);
  EXPECT_EQ(m(3, 3), 15.0f);

  const unsigned char bytes[] = {1, 2, 3};
  EXPECT_EQ(luau_values::NewBinaryBlobFromPointer(bytes, 3).data(), (std::vector<uint8_t>{1, 2, 3}));
  // A null pointer gives an empty blob even with a size of 3, and a negative size gives an empty
  // buffer even with a valid pointer.
  EXPECT_EQ(luau_values::NewBinaryBlobFromPointer(nullptr, 3).dataSize(), 0);
  EXPECT_EQ(luau_values::NewLuauBufferFromPointer(bytes, -1).Data.size(), 0u);
}

TEST(LuauCoreValuesTest, NullTerminatedReaderStaysInsideItsMemory) {
  const char withZero[] = {'a', 'b', 0, 'c'};
  EXPECT_EQ(*luau_values::PtrToStringUTF8NullTerminated(withZero, sizeof withZero), "ab");

  // No terminator: exactly the bytes that were given (ASan catches any read beyond).
  std::vector<char> unterminated(37, 'x');
  EXPECT_EQ(luau_values::PtrToStringUTF8NullTerminated(unterminated.data(), unterminated.size())->size(),
            37u);

  // Here more memory is available than the limit, so the limit decides and the last 100 bytes are
  // left out.
  std::vector<char> huge(luau_values::kMaxNullTerminatedLength + 100, 'y');
  EXPECT_EQ(luau_values::PtrToStringUTF8NullTerminated(huge.data(), huge.size())->size(),
            luau_values::kMaxNullTerminatedLength);
  // Null memory gives an empty string, not a null one, so the result can be dereferenced.
  EXPECT_EQ(*luau_values::PtrToStringUTF8NullTerminated(nullptr, 10), "");
}

TEST(LuauCoreValuesTest, ThreadTextPadsToSixteenHexDigits) {
  // Three digits are padded with thirteen zeros. The address is made up, so the function may only
  // format the handle, never follow it.
  EXPECT_EQ(luau_values::LuaThreadToString(reinterpret_cast<void*>(0xabc)),
            "thread: 0x0000000000000abc");
  EXPECT_EQ(luau_values::LuaThreadToString(nullptr), "thread: 0x0000000000000000");
}

}  // namespace
}  // namespace corvend::core
