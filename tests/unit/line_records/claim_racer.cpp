// A station for the race tests: it connects to the line database and claims serial numbers as its
// standard input tells it, one answer line per command, so that a test can set two processes on
// one serial at the same moment.
//   connect          -> "connected" or "error <why>"
//   claim <serial>   -> "claimed", "taken-over", "held", "passed" or "failed <why>"
// Arguments: the connection string and the station's name.

#include <iostream>
#include <memory>
#include <string>

#include "platform/os/utf8.h"
#include "records/line_database.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::wstring connectionString = os::FromUtf8(argv[1]);
    const std::wstring station = os::FromUtf8(argv[2]);
    std::unique_ptr<records::LineDatabase> database;
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "connect") {
            std::wstring error;
            database = records::LineDatabase::Connect(connectionString, {}, error);
            std::cout << (database ? "connected" : "error " + os::ToUtf8(error)) << std::endl;
        } else if (command.rfind("claim ", 0) == 0 && database) {
            const records::ClaimResult result = database->Claim({0x6b2d, 0x7206, os::FromUtf8(command.substr(6))}, station);
            switch (result.outcome) {
            case records::ClaimOutcome::kClaimed: std::cout << "claimed"; break;
            case records::ClaimOutcome::kTakenOver: std::cout << "taken-over"; break;
            case records::ClaimOutcome::kHeld: std::cout << "held"; break;
            case records::ClaimOutcome::kPassed: std::cout << "passed"; break;
            case records::ClaimOutcome::kFailed: std::cout << "failed " << os::ToUtf8(result.error); break;
            }
            std::cout << std::endl;
        } else {
            std::cout << "error unknown command" << std::endl;
        }
    }
    return 0;
}
