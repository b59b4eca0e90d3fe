/*
 * Runs QX_main on the arguments, which are destroyed before the status is returned.
 */
#include "foundation/args.h"
#include "vantu_gui/startup.h"

int main(int argc, char **argv)
{
    int status = 0;
    {
        qx::Args args(argc, argv);
        status = QX_main(args);
    }
    return status;
}
