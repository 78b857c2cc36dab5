// A board with an I2C bridge of four buses and the devices the board tools
// reach: a MAC EEPROM behind a multiplexer and a clock chip on bus 0, a QSFP
// module on bus 1, an empty cage on bus 2, an SFP module on bus 3.
#pragma once

#include <string>

namespace i2c_test {

constexpr const char* mac_record = "MAC=00:11:22:33:44:55";

inline std::string board(const std::string& bridge_params = "") {
    return std::string(
               R"({"accelerators": [{"name": "sim0", "mmios": [{"root": {"id": "root", "hwid": 1,
      "children": [
        {"id": "i2c", "hwid": 540, "base": "0x1000", "size": "0x100",
         "params": {"buses": 4, "control_pins": 4, "status_pins": 3, "status": 5,
                    "devices": "0:0x72 mux; 0:0x72.3:0x50 eeprom text=)") +
           mac_record +
           R"(; 0:0x68 clock; 1:0x50 qsfp vendor=ACME pn=Q28; 2:0x50 empty; 3:0x50 sfp")" +
           (bridge_params.empty() ? "" : ", " + bridge_params) + R"(},
         "children": [
           {"id": "i2c/controller", "hwid": 128, "base": "0x1100", "size": "0x100"},
           {"id": "i2c/to_st", "hwid": 123, "base": "0x1200", "size": "0x100"},
           {"id": "i2c/from_st", "hwid": 124, "base": "0x1300", "size": "0x100"}]}]}}]}]})";
}

}  // namespace i2c_test
