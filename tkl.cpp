/*
 * Hands argc and argv to tklMain and returns its result as the exit code.
 */
#include "tklstartup.h"

int main(int argc, char **argv)
{
    return tklMain(argc, argv);
}
