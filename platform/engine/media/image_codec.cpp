/*
 * Decodes PNG and JPG bytes into 8-bit pixels and encodes pixels back, using libpng's simplified
 * API and libjpeg. Decode picks the decoder from the leading bytes, and both decoders read the
 * header, check it against the limits and then size the pixel buffer. Failures come back as a
 * result with an error text, or as an empty vector from the encoders. libjpeg reports fatal errors
 * through a callback that must not return, so the JPG paths leave it by longjmp to a setjmp point
 * in the function that owns the libjpeg struct.
 */
#include "platform/engine/media/image_codec.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace corvend::engine {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// A progressive JPG with thousands of scans decodes quadratically; real files have a few dozen.
constexpr int kMaxJpgScans = 500;

// The sides arrive as 64-bit values, so the product of two 32-bit header fields cannot overflow.
// With the default limits 8192 x 8192 just passes, while 16384 x 8192 passes the side checks and
// fails on the pixel count.
bool WithinLimits(std::uint64_t width, std::uint64_t height, const ImageDecodeLimits& limits,
                  std::string& error) {
  if (width == 0 || height == 0) {
    error = "image has no pixels";
    return false;
  }
  if (width > limits.maxWidth || height > limits.maxHeight || width * height > limits.maxPixels) {
    error = "image of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels is larger than the decoding limit";
    return false;
  }
  return true;
}

// The signs are checked before the casts, because a negative int would turn into a huge size_t.
// The size must match exactly: 4 x 4 with 4 channels needs 64 bytes, no more and no fewer.
bool ValidPixels(std::span<const std::uint8_t> pixels, int width, int height, int channels) {
  if (width <= 0 || height <= 0 || (channels != 3 && channels != 4)) return false;
  return pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                              static_cast<std::size_t>(channels);
}

ImageDecodeResult DecodePng(std::span<const std::uint8_t> bytes, const ImageDecodeLimits& limits) {
  ImageDecodeResult result;
  result.type = ImageFileType::Png;
  png_image png;
  // libpng requires the struct to be zeroed and its version set before the first call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    result.error = std::string("PNG header: ") + png.message;
    return result;
  }
  if (!WithinLimits(png.width, png.height, limits, result.error)) {
    // A successful header read leaves decoder state behind png, which has to be released when the
    // pixels are not read. png_image_finish_read releases it itself, on failure too.
    png_image_free(&png);
    return result;
  }
  // The header read fills in the file's own format. Overwriting it makes libpng convert to RGBA,
  // with opaque alpha where the file has none, and it must happen before PNG_IMAGE_SIZE, which
  // computes the buffer size from it.
  png.format = PNG_FORMAT_RGBA;
  DecodedImage& image = result.image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.channels = 4;
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    result.error = std::string("PNG data: ") + png.message;
    // Rows may already have been written when the data turns out bad, so the partial picture is
    // dropped.
    result.image = {};
    return result;
  }
  result.ok = true;
  return result;
}

// base must stay the first member: libjpeg hands back a pointer to it, and the callbacks cast that
// pointer to the whole struct.
struct JpgErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which ends the process. The text is formatted before the
// jump, while the error details are still at hand in info.
void JpgErrorExit(j_common_ptr info) {
  auto* manager = reinterpret_cast<JpgErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}

// Keeps libjpeg's warnings and trace messages off stderr. Warnings do not stop decoding; fatal
// errors go through JpgErrorExit.
void JpgQuietMessage(j_common_ptr, int) {}

// libjpeg calls this while it works through the input, so a file with too many scans is stopped
// midway: scan 500 is accepted, scan 501 jumps out the same way as a fatal error.
void JpgProgress(j_common_ptr info) {
  if (!info->is_decompressor) return;
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxJpgScans) {
    auto* manager = reinterpret_cast<JpgErrorManager*>(info->err);
    std::snprintf(manager->message, sizeof manager->message, "more than %d scans", kMaxJpgScans);
    std::longjmp(manager->jump, 1);
  }
}

// Kept free of C++ objects with destructors between setjmp and longjmp: the output
// buffer is owned by the caller and only resized before the decoder starts writing.
bool DecodeJpgInto(std::span<const std::uint8_t> bytes, const ImageDecodeLimits& limits,
                   DecodedImage& image, std::string& error) {
  jpeg_decompress_struct info;
  JpgErrorManager manager;
  jpeg_progress_mgr progress;
  // The error manager has to be in place before jpeg_create_decompress, which can already report
  // an error through it.
  info.err = jpeg_std_error(&manager.base);
  manager.base.error_exit = JpgErrorExit;
  manager.base.emit_message = JpgQuietMessage;
  manager.message[0] = '\0';
  // setjmp returns 0 on the direct call and 1 when a callback jumps back, so this block is the
  // shared failure exit for the libjpeg calls below.
  if (setjmp(manager.jump)) {
    jpeg_destroy_decompress(&info);
    error = std::string("JPG: ") + manager.message;
    return false;
  }
  jpeg_create_decompress(&info);
  progress.progress_monitor = JpgProgress;
  // Set after jpeg_create_decompress, because that call clears the struct apart from a few fields
  // such as err.
  info.progress = &progress;
  // The source reads straight from bytes without copying, so they must stay alive until decoding
  // ends.
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (!WithinLimits(info.image_width, info.image_height, limits, error)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // jpeg_read_header chooses a default output colour space, so the override belongs between it and
  // jpeg_start_decompress. Greyscale files therefore also come out as three channels.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const std::size_t stride = static_cast<std::size_t>(info.output_width) * 3;
  image.width = static_cast<int>(info.output_width);
  image.height = static_cast<int>(info.output_height);
  image.channels = 3;
  image.pixels.resize(stride * info.output_height);
  // libjpeg advances output_scanline as it delivers rows, which ends the loop and places the next
  // row directly after the previous one.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.pixels.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// A libjpeg destination that collects the output in a fixed buffer and appends it to a vector.
// base comes first for the same cast as in JpgErrorManager.
struct JpgDestination {
  jpeg_destination_mgr base;
  std::vector<std::uint8_t>* out;
  std::uint8_t buffer[16384];
};

void JpgInitDestination(j_compress_ptr info) {
  auto* dest = reinterpret_cast<JpgDestination*>(info->dest);
  dest->base.next_output_byte = dest->buffer;
  dest->base.free_in_buffer = sizeof dest->buffer;
}

// Called when the buffer is full. libjpeg expects the entire buffer to be taken, whatever
// free_in_buffer says at that moment, and the pointers to be reset.
boolean JpgEmptyBuffer(j_compress_ptr info) {
  auto* dest = reinterpret_cast<JpgDestination*>(info->dest);
  dest->out->insert(dest->out->end(), dest->buffer, dest->buffer + sizeof dest->buffer);
  dest->base.next_output_byte = dest->buffer;
  dest->base.free_in_buffer = sizeof dest->buffer;
  return TRUE;
}

// Called from jpeg_finish_compress to flush the tail: with 16000 of 16384 bytes free, the 384 used
// bytes are appended.
void JpgTermDestination(j_compress_ptr info) {
  auto* dest = reinterpret_cast<JpgDestination*>(info->dest);
  const std::size_t used = sizeof dest->buffer - dest->base.free_in_buffer;
  dest->out->insert(dest->out->end(), dest->buffer, dest->buffer + used);
}

// On failure out may hold part of a file, so the caller must discard it. rgb has to be tightly
// packed rows of three bytes per pixel.
bool EncodeJpgInto(const std::uint8_t* rgb, int width, int height, int quality,
                   std::vector<std::uint8_t>& out) {
  jpeg_compress_struct info;
  JpgErrorManager manager;
  JpgDestination dest;
  info.err = jpeg_std_error(&manager.base);
  manager.base.error_exit = JpgErrorExit;
  manager.base.emit_message = JpgQuietMessage;
  if (setjmp(manager.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  dest.base.init_destination = JpgInitDestination;
  dest.base.empty_output_buffer = JpgEmptyBuffer;
  dest.base.term_destination = JpgTermDestination;
  dest.out = &out;
  info.dest = &dest.base;
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They also reset the quality
  // tables, so jpeg_set_quality has to follow.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  while (info.next_scanline < info.image_height) {
    // libjpeg takes non-const rows but only reads them when compressing.
    JSAMPROW row = const_cast<std::uint8_t*>(rgb + stride * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

ImageFileType ImageCodec::DetectType(std::span<const std::uint8_t> bytes) {
  // The size test comes first so that memcmp never reads past a short input.
  if (bytes.size() >= sizeof kPngSignature &&
      std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0)
    return ImageFileType::Png;
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
    return ImageFileType::Jpg;
  return ImageFileType::Unknown;
}

ImageDecodeResult ImageCodec::Decode(std::span<const std::uint8_t> bytes,
                                     const ImageDecodeLimits& limits) {
  switch (DetectType(bytes)) {
    case ImageFileType::Png:
      return DecodePng(bytes, limits);
    case ImageFileType::Jpg: {
      ImageDecodeResult result;
      result.type = ImageFileType::Jpg;
      result.ok = DecodeJpgInto(bytes, limits, result.image, result.error);
      // A jump out of the decoder can leave a sized, half-filled image behind.
      if (!result.ok) result.image = {};
      return result;
    }
    case ImageFileType::Unknown:
      break;
  }
  ImageDecodeResult result;
  result.error = "not a PNG or JPG image";
  return result;
}

std::vector<std::uint8_t> ImageCodec::EncodePng(std::span<const std::uint8_t> pixels, int width,
                                                int height, int channels) {
  if (!ValidPixels(pixels, width, height, channels)) return {};
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only computes the size needed. The second call writes the file and
  // sets size to the bytes actually used, to which the vector is then trimmed.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> ImageCodec::EncodeJpg(std::span<const std::uint8_t> pixels, int width,
                                                int height, int channels, int quality) {
  if (!ValidPixels(pixels, width, height, channels)) return {};
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* source = pixels.data();
  // The colour bytes are copied as they are, without blending by alpha: pixel 2 moves from bytes
  // 8..10 to bytes 6..8.
  if (channels == 4) {
    rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0, n = rgb.size() / 3; i < n; ++i)
      std::memcpy(&rgb[i * 3], &pixels[i * 4], 3);
    source = rgb.data();
  }
  std::vector<std::uint8_t> out;
  if (!EncodeJpgInto(source, width, height, std::clamp(quality, 1, 100), out)) return {};
  return out;
}

}  // namespace corvend::engine
