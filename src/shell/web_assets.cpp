/*
 * Serves files out of a table of compressed entries that the caller owns. A request path is first
 * matched to an entry, whose bytes are then unpacked into a new string; the content type is worked
 * out from a name alone, independently of the table.
 */
#include "shell/web_assets.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <brotli/decode.h>

#include "error.h"
#include "text.h"

namespace harvoke::shell {

namespace {

const WebAsset* find_exact(std::span<const WebAsset> assets, std::string_view path) {
  const auto found = std::find_if(assets.begin(), assets.end(), [&](const WebAsset& a) { return a.path == path; });
  // Points into the caller's array, so it is valid only as long as that array.
  return found == assets.end() ? nullptr : &*found;
}

}  // namespace

const WebAsset* find_web_asset(std::span<const WebAsset> assets, std::string_view request_path) {
  std::string path(request_path.starts_with('/') ? request_path.substr(1) : request_path);
  if (path.empty()) path = "index.html";
  // "/about" tries "about", "about.html", "about/index.html" and then "index.html". A missing
  // script or image therefore also gets the index page if the table has one.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if (const WebAsset* asset = find_exact(assets, candidate)) return asset;
  }
  return nullptr;
}

std::string decompressed(const WebAsset& asset) {
  std::string out(asset.size, '\0');
  // Passed in as the room available and set by the decoder to the number of bytes written. A
  // longer result fails in the decoder; a shorter one is caught by the size comparison.
  std::size_t size = out.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.bytes.size(), asset.bytes.data(), &size, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    throw Error("Cannot decompress the web interface file " + std::string(asset.path));
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
  }};
  // Folders are cut off first, so the dot in "v1.2/readme" is not taken for the start of an
  // extension.
  const auto name_start = path.rfind('/');
  const std::string_view name = name_start == std::string_view::npos ? path : path.substr(name_start + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string extension = text::to_ascii_lower(name.substr(dot + 1));
    for (const auto& [known, type] : kTypes) {
      if (known == extension) return type;
    }
  }
  // A name without a known extension is served as plain bytes; this includes a route such as
  // "/about", whereas the path "index.html" gives HTML.
  return "application/octet-stream";
}

}  // namespace harvoke::shell
