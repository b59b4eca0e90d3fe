// vantu_import, the model reader process: the window runs it for each model file it imports,
// so that a file that crashes, hangs or exhausts the model library ends only this process.

#include "vantu_gui/modelreader.h"

int main(int argc, char **argv)
{
    return qx::gui::modelReaderMain(argc, argv);
}
