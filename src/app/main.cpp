/*
 * Starts the program, or runs only the credentials command when the arguments ask for it.
 */
#include "app/application.h"
#include "app/credentials_command.h"

int main(int argc, char** argv) {
    if (app::isCredentialsCommand(argc, argv))
        return app::runCredentialsCommand(argc, argv);
    return app::run(argc, argv);
}
