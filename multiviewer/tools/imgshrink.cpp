// imgshrink in_img out_img [w h]: converts a picture (the format follows the
// output's name) and scales it to w by h when asked.
#include <Imlib2.h>

#include <cstdio>
#include <string>

#include "platform/Options.h"

namespace {

void usage(const char* program) { std::fprintf(stderr, "Usage: %s [in_img] [out_img] [w] [h] \n", program); }

// A width or height: a whole number of pixels from 1 up.
bool parseSize(const char* text, int& size) {
  unsigned long long value = 0;
  if (!zorvix::parseWholeNumber(text, 1, 65535, value)) return false;
  size = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zorvix::ProjectOptions own("imgshrink");
  const int status = own.parseOwnCommandLine(argc, argv, [&] {
    usage(argv[0]);
    std::fprintf(stderr, "  -h, --help  this text\n");
  });
  if (status >= 0) return status;
  const int count = argc - optind;
  char** args = argv + optind;
  int width = 0;
  int height = 0;
  if ((count != 2 && count != 4) || (count == 4 && (!parseSize(args[2], width) || !parseSize(args[3], height)))) {
    usage(argv[0]);
    return 1;
  }

  Imlib_Image source = imlib_load_image(args[0]);
  if (source == nullptr) {
    std::fprintf(stderr, "Unable to load %s\n", args[0]);
    return 1;
  }
  imlib_context_set_image(source);
  if (count == 4) {
    Imlib_Image scaled =
        imlib_create_cropped_scaled_image(0, 0, imlib_image_get_width(), imlib_image_get_height(), width, height);
    if (scaled == nullptr) {
      std::fprintf(stderr, "Failed to create scaled image\n");
      imlib_free_image();
      return 1;
    }
    imlib_free_image();
    imlib_context_set_image(scaled);
  }
  // Imlib2 saves in the format the picture was loaded from unless told
  // otherwise; the output's name decides.
  const std::string out = args[1];
  const size_t dot = out.rfind('.');
  if (dot != std::string::npos && out.find('/', dot) == std::string::npos && dot + 1 < out.size()) {
    imlib_image_set_format(out.c_str() + dot + 1);
  }
  int error = 0;
  imlib_save_image_with_errno_return(args[1], &error);
  imlib_free_image();
  if (error != 0) {
    std::fprintf(stderr, "Unable to save %s: %s\n", args[1], imlib_strerror(error));
    return 1;
  }
  return 0;
}
