// The web interface's files as the desktop window's page server answers them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace harvoke::shell {

struct WebAsset {
  std::string_view path;  // relative to the interface's root, e.g. "assets/index-4f2a.js"
  std::span<const unsigned char> bytes;  // Brotli-compressed
  std::size_t size;                      // of the file itself
};

// The asset that answers a request path: without its leading "/" (empty meaning
// "index.html"), the path itself, then with ".html", then with "/index.html", then
// "index.html", so the interface's own routes load the page. None when nothing matches.
const WebAsset* find_web_asset(std::span<const WebAsset> assets, std::string_view request_path);

// The file's own bytes, decompressed afresh on every call: the program keeps only the
// compressed form. Throws when the bytes do not decompress to the recorded size.
std::string decompressed(const WebAsset& asset);

// The content type served for a file name, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace harvoke::shell
