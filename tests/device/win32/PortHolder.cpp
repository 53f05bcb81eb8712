// Holds a serial port open, as another program would, until its standard input ends.
// The Windows end-to-end test (scripts/test-windows) uses it to see the port reported busy.
// Usage: kiv_port_holder PORT    prints "holding PORT" once the port is open.

#include "ComPortUnit.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: kiv_port_holder PORT\n";
        return 64;
    }
    kiv::TComPort port;
    try {
        port.Open(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 5;
    }
    std::cout << "holding " << argv[1] << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
