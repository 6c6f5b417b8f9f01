#pragma once

#include "loopback/stalling_double.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltra::tools {

// A loopback stand-in for the public postal PIN-code service: GET "/pincode/<pin>" answers the body
// scripted for that PIN (status 200), else an "Error" answer with no post offices. A PIN can be made to
// stall (its answer held back) or to fail with a status. Every requested path is recorded. Listens on
// 127.0.0.1 on a port the system picks.
class PincodeDouble : public StallingDouble
{
public:
    PincodeDouble();
    ~PincodeDouble();

    // The whole body answered for the PIN.
    void setAnswer(const std::string &pin, std::string body, int status = 200);
    // A successful answer listing post offices, each {Name, District, State, Block, Pincode}.
    struct PostOffice
    {
        std::string name;
        std::string district;
        std::string state;
        std::string block;
    };
    void setPostOffices(const std::string &pin, const std::vector<PostOffice> &offices);
    // Holds the answers of that PIN back this long.
    void setDelay(const std::string &pin, std::chrono::milliseconds delay);
    std::vector<std::string> requestedPaths() const;

private:
    struct Scripted
    {
        std::string body;
        int status = 200;
        std::chrono::milliseconds delay {0};
    };

    std::map<std::string, Scripted> m_answers;
    std::vector<std::string> m_paths;
};

} // namespace veltra::tools
