#include "HelperMain.h"

int main(int argc, char** argv) { return quorvel::HelperMain(argc, argv); }
