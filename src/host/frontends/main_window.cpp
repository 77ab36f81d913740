// talvorin-pos: the desktop program, one GTK window with the embedded interface.
#include <exception>
#include <iostream>

#include "window_frontend.h"

int main() {
    try {
        pos::WindowFrontend frontend;
        return pos::run(frontend);
    } catch (const std::exception& e) {
        std::cerr << "talvorin-pos: start-up failed: " << e.what() << std::endl;
        return 101;
    }
}
