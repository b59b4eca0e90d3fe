#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace qx::gui {

// How the model reader process ends; a signal means it crashed.
enum ModelReaderExit : int {
    ModelRead = 0,
    ModelRefused = 2,     // Assimp refused the file; its message is on standard output
    ModelOutOfMemory = 3, // an allocation failed within the memory bound
    ModelReaderMisused = 4,
    ModelTooLarge = 5, // the model stream reached its bound
};

// The reader process writes the model stream to this descriptor, which the window gives it.
constexpr int ModelStreamDescriptor = 3;
// Once the whole stream is written the reader writes one byte to this descriptor: the window
// takes the model then, without waiting for the reader's exit, in which the freeing of a large
// model's memory takes tens of milliseconds.
constexpr int ModelDoneDescriptor = 4;

// Reads a model file with Assimp and the post-processing flags, in this process, and writes it
// as a model stream through write. Where the flags ask for smooth normals, our own parallel
// step makes them in place of Assimp's (the same normals, faster). False with Assimp's message
// in error when it refuses the file. With leaveModel the model is not freed, for a process that
// ends right after.
bool readModelFile(const std::string &path, unsigned flags,
                   const std::function<bool(const char *data, size_t size)> &write,
                   std::string &error, bool leaveModel = false);

// main() of the model reader process: arguments flags, memory bound in MB (0 for none), bound
// of the model stream in bytes (0 for none) and the model's path. The model stream goes to
// ModelStreamDescriptor, Assimp's message when it refuses the file to standard output, the byte
// that says the stream is whole to ModelDoneDescriptor. The environment variable
// VANTU_IMPORT_FAULT ("crash", "hang" or "allocate") makes it fail on purpose, "flood" makes it
// write to the stream without end and without its bound, and "linger" keeps it from ending
// after it has handed over the model, for the tests of the window's side.
int modelReaderMain(int argc, char **argv);

} // namespace qx::gui
