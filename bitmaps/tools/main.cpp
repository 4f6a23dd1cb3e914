// kaloimages: the image side of a render, run on pictures the demo rendered.
//
//   kaloimages images IMAGE OUTDIR [PLAYER]   frame buffer, savers, loaders, texture, player
//   kaloimages check IMAGE...                 colour range; fails below 0 or on no number
//
// A program of the libraries' own, so that the headless host reads renders
// through the host's renderer interface alone and the image library is
// exercised by its own code.
#include <cstdio>
#include <string>

// images_command.cpp
int imagesCommand(int argc, char** argv);
// check_command.cpp
int checkCommand(int argc, char** argv);

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "images") return imagesCommand(argc, argv);
  if (cmd == "check") return checkCommand(argc, argv);
  std::fprintf(stderr,
               "usage: kaloimages images IMAGE OUTDIR [PLAYER]  frame buffer, savers, loaders, texture, player\n"
               "       kaloimages check IMAGE...                 colour range; fails below 0 or on no number\n");
  return 2;
}
