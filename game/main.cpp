// Entry point of the door program gourlo.
#include "door/od.h"

int main(int argc, char *argv[]) {
  od_parse_cmd_line(argc, argv);
  return 0;
}
