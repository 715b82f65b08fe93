// The program's entry: the application core answers the page's commands.
#include "shell/shell.hpp"

int main(int argc, char** argv) { return mlr::shell::run(argc, argv, mlr::app::make_application); }
