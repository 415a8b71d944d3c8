// A program outside the project that finds the installed library.
#include <zelUtil/zelUtil.h>

#include <iostream>

int main() {
  std::cout << zel::py::PYSupport::GetFullPy("\xD6\xD0\xB9\xFA", "-") << '\n';
  return 0;
}
