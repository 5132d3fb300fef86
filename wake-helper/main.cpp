/*
 * Hands the process arguments to helperMain and exits with its result.
 */
#include "cli.h"

int main(int argc, char** argv)
{
    return wake::helperMain(argc, argv);
}
