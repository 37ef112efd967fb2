// ko_webp file photo ?width height?
// Decodes the WebP file (read through the interpreter's channels, so its
// virtual file systems apply) into the photo image, scaled to width × height
// when both are above 0, and answers "width height" of the decoded image.
// The photo takes the image's size; its pixels are replaced.
#include "desktop/cmd_webp.h"

#include <tk.h>
#include <webp/decode.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The whole file as bytes, read in binary in pieces of 64 KB; false with the
// interpreter's message when it cannot be opened or read.
bool readWholeChannel(Tcl_Interp* interp, const char* path, std::string* bytes) {
  Tcl_Channel channel = Tcl_OpenFileChannel(interp, path, "r", 0);
  if (channel == nullptr) return false;
  Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
  char piece[65536];
  bool ok = true;
  for (;;) {
    const int n = Tcl_Read(channel, piece, sizeof piece);
    if (n < 0) {
      Tcl_SetObjResult(interp,
                       Tcl_ObjPrintf("error reading \"%s\": %s", path, Tcl_PosixError(interp)));
      ok = false;
      break;
    }
    if (n == 0) break;
    bytes->append(piece, std::size_t(n));
  }
  Tcl_Close(nullptr, channel);
  return ok;
}

int fail(Tcl_Interp* interp, const char* message, const char* file) {
  Tcl_ResetResult(interp);
  Tcl_AppendResult(interp, message, file, nullptr);
  return TCL_ERROR;
}

}  // namespace

int cmdWebp(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3 && argc != 5) {
    Tcl_AppendResult(interp, "usage: ko_webp file photo ?width height?", nullptr);
    return TCL_ERROR;
  }
  const char* file = argv[1];
  Tk_PhotoHandle photo = Tk_FindPhoto(interp, argv[2]);
  if (photo == nullptr) return fail(interp, "no photo image ", argv[2]);
  const int width = argc == 5 ? std::atoi(argv[3]) : 0;
  const int height = argc == 5 ? std::atoi(argv[4]) : 0;

  std::string bytes;
  if (!readWholeChannel(interp, file, &bytes)) return TCL_ERROR;
  if (bytes.empty()) return fail(interp, "empty file ", file);

  WebPDecoderConfig config;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (!WebPInitDecoderConfig(&config) ||
      WebPGetFeatures(data, bytes.size(), &config.input) != VP8_STATUS_OK)
    return fail(interp, "not a WebP image: ", file);
  if (width > 0 && height > 0) {
    config.options.use_scaling = 1;
    config.options.scaled_width = width;
    config.options.scaled_height = height;
  }
  config.output.colorspace = MODE_RGBA;
  if (WebPDecode(data, bytes.size(), &config) != VP8_STATUS_OK)
    return fail(interp, "WebP decoding failed: ", file);

  WebPDecBuffer& out = config.output;
  const int code = Tk_PhotoSetSize(interp, photo, out.width, out.height);
  if (code == TCL_OK) {
    Tk_PhotoImageBlock block;
    block.pixelPtr = out.u.RGBA.rgba;
    block.width = out.width;
    block.height = out.height;
    block.pitch = out.u.RGBA.stride;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    const int put = Tk_PhotoPutBlock(interp, photo, &block, 0, 0, out.width, out.height,
                                     TK_PHOTO_COMPOSITE_SET);
    const int w = out.width, h = out.height;
    WebPFreeDecBuffer(&out);
    if (put != TCL_OK) return put;
    char answer[32];
    std::snprintf(answer, sizeof answer, "%d %d", w, h);
    Tcl_SetResult(interp, answer, TCL_VOLATILE);
    return TCL_OK;
  }
  WebPFreeDecBuffer(&out);
  return code;
}
