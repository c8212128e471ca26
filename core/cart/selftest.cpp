#include "core/cart/selftest.h"

#include <cstdio>

#include "core/cart/decompress.h"
#include "core/cart/imagebuilder.h"
#include "core/cart/import.h"
#include "core/host/host.h"

namespace cart {

namespace {

struct Context {
  ImportFunction import;
  fs::path folder;
  std::vector<u8> code, level3, icon;
};

bool writeImage(const fs::path& path, const std::vector<u8>& bytes) {
  return writeWholeFile(path, bytes.data(), bytes.size());
}

void runImportCase(std::string& result, const Context& ctx, const std::vector<u8>& image,
                   const std::string& name) {
  const fs::path imagePath = ctx.folder / "test.3ds";
  if (!writeImage(imagePath, image)) {
    result = "writing the test image (" + name + ")";
    return;
  }
  Info info;
  std::string error;
  const fs::path dest = ctx.folder / "game";
  if (!ctx.import(imagePath, ImportProgress(), info, error, dest, true)) {
    result = "import (" + name + "): " + error;
    return;
  }
  if (info.appName != "TestApp" || info.romfsFiles != 2 || info.codeSize != 6000) {
    result = "imported information (" + name + ")";
  } else if (readTestFile(dest / "code.bin") != ctx.code) {
    result = "imported code (" + name + ")";
  } else if (readTestFile(dest / "romfs.bin") != ctx.level3) {
    result = "imported game files (" + name + ")";
  } else if (readTestFile(dest / "icon.bin") != ctx.icon) {
    result = "imported icon (" + name + ")";
  }
}

}  // namespace

std::vector<u8> selfTestCode() {
  std::vector<u8> code(6000);
  u32 state = 12345;
  for (size_t i = 0; i < code.size(); i++) {
    state = state * 1103515245u + 12345u;
    code[i] = (i < 300 || i % 97 == 0) ? u8(state >> 16) : code[i - 300];
  }
  return code;
}

std::vector<u8> readTestFile(const fs::path& path) {
  std::vector<u8> out;
  std::FILE* f = host::openFile(path, "rb");
  if (!f) return out;
  u8 piece[4096];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) out.insert(out.end(), piece, piece + n);
  std::fclose(f);
  return out;
}

std::string selfTestImport() {
  // One "self-test: imported" line, for the first image imported: its good cases import the same
  // game, and the same line twice would read as a self-test run twice.
  bool logged = false;
  return selfTestImportWith([&logged](const fs::path& image, const ImportProgress& progress,
                                      Info& info, std::string& error, const fs::path& destination,
                                      bool quiet) {
    ImportOptions options;
    options.destination = destination;
    options.progress = progress;
    options.quiet = quiet;
    options.silent = logged;
    const bool ok = import(image, info, error, options);
    logged = logged || ok;
    return ok;
  });
}

std::string selfTestImportWith(const ImportFunction& importer) {
  Context ctx;
  ctx.import = importer;
  ctx.code = selfTestCode();
  std::vector<u8> encoded = encodeCodeBin(ctx.code), decoded;
  if (!decodeCodeBin(encoded, decoded) || decoded != ctx.code) return "code decompression";

  ctx.icon.assign(14016, 'Z');
  ctx.level3 = buildRomfsLevel3(
      {{"a.bin", std::vector<u8>(5000, 0x01)}, {"bb.bin", std::vector<u8>(7000, 0x02)}});
  ImageSpec spec;
  spec.code = ctx.code;
  spec.storedCodeOverride = encoded;
  spec.exefsFiles = {{"icon", ctx.icon}};
  spec.level3 = ctx.level3;
  BuiltImage image = buildImage(spec);

  ctx.folder = userDir() / "selftest";
  std::error_code ec;
  fs::remove_all(ctx.folder, ec);
  fs::create_directories(ctx.folder, ec);

  std::string result;
  runImportCase(result, ctx, image.bytes, "decrypted image");
  std::vector<u8> flagged = image.bytes;
  flagged[image.ncchOffset + 0x18F] = 0;
  if (result.empty()) runImportCase(result, ctx, flagged, "decrypted image flagged as encrypted");
  if (result.empty()) {
    std::vector<u8> encrypted = flagged;
    for (size_t i = 0; i < 2048; i++)
      encrypted[image.exheaderOffset + i] ^= u8((i * 29 + 0x3B) | 1);
    const fs::path imagePath = ctx.folder / "test.3ds";
    if (!writeImage(imagePath, encrypted)) {
      result = "writing the test image (encrypted image)";
    } else {
      Info info;
      std::string error;
      if (ctx.import(imagePath, ImportProgress(), info, error, ctx.folder / "game", true)) {
        result = "an encrypted image was imported";
      } else if (error.rfind("This cartridge image is encrypted.", 0) != 0) {
        result = "encrypted image: " + error;
      } else if (readTestFile(ctx.folder / "game" / "code.bin") != ctx.code ||
                 fs::exists(ctx.folder / "game.partial", ec)) {
        result = "encrypted image: files were written";
      }
    }
  }
  fs::remove_all(ctx.folder, ec);
  return result;
}

}  // namespace cart
