/*
 * TevorakM.h - the public C interface of the DQX device library.
 *
 * Every function returns an int error code: 0 for success, 201-204 for
 * warnings (outputs are valid), 1200-1215 for Modbus exception responses,
 * 1221-1320 for the library's own errors, and any other value is an error
 * code reported by the device itself. Results are written through pointers
 * supplied by the caller. No C++ exception ever leaves a DQX_ function.
 *
 * The library needs no initialise or shut-down call: its objects are
 * created on first use and released when the library is unloaded or the
 * process exits. After that point every call returns DQXE_UNKNOWN_ERROR.
 *
 * Compiles as C99 and as C++.
 */
#ifndef TEVORAK_DQX_TEVORAKM_H
#define TEVORAK_DQX_TEVORAKM_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DQX_API __attribute__((visibility("default")))
#else
#define DQX_API
#endif

/* Where the library looks for its data files by default. */
#define DQX_DATA_DIRECTORY "/usr/local/share/Tevorak/DQX/"

/* Library version reported by DQX_ReadLibraryConfigS("DQX_LIBRARY_VERSION"). */
#define DQX_VERSION 1.21

/* ------------------------------------------------------------------------
 * Limits
 * ------------------------------------------------------------------------ */
/* Longest string register value, in characters; string buffers hold 50 bytes. */
#define DQX_STRING_MAX_SIZE 49
#define DQX_STRING_ALLOCATION_SIZE 50
/* Longest register or constant name, in characters. */
#define DQX_MAX_NAME_SIZE 256
/* Text settings are returned in caller buffers of this many bytes. */
#define DQX_CONFIG_STRING_SIZE 256
/* Most registers in one feedback frame. */
#define DQX_MAX_REGISTERS_PER_FRAME 255
/* Packet size assumed where no connection is known. */
#define DQX_DEFAULT_PACKET_BYTES 62

/* ------------------------------------------------------------------------
 * Device types
 * ------------------------------------------------------------------------ */
#define DQX_dtANY 0
#define DQX_dtV1 3 /* recognised and refused */
#define DQX_dtK2 4
#define DQX_dtV2 6 /* recognised and refused */
#define DQX_dtK5 7
#define DQX_dtVE5 9      /* recognised and refused */
#define DQX_dtKSERIES 84 /* matches K2, K5 and KSERIES */
#define DQX_dtGAUGE 200
#define DQX_dtPXR 204
#define DQX_dtORBILUX_BRIDGE 1000

/* ------------------------------------------------------------------------
 * Connection types
 * ------------------------------------------------------------------------ */
#define DQX_ctANY 0
#define DQX_ctUSB 1
#define DQX_ctTCP 2
#define DQX_ctETHERNET 3
#define DQX_ctWIFI 4
#define DQX_ctNETWORK_UDP 5
#define DQX_ctETHERNET_UDP 6
#define DQX_ctWIFI_UDP 7
#define DQX_ctNETWORK_ANY 8
#define DQX_ctETHERNET_ANY 9
#define DQX_ctWIFI_ANY 10
#define DQX_ctANY_UDP 11

/* Identifier that opens the software-only demo device. */
#define DQX_DEMO_MODE "DQX_DEMO_MODE"

/* ------------------------------------------------------------------------
 * Register data types. Values cross the interface as doubles; device data
 * is big-endian on the wire.
 * ------------------------------------------------------------------------ */
#define DQX_UINT16 0 /* one register */
#define DQX_UINT32 1 /* two registers, most significant first */
#define DQX_INT32 2
#define DQX_FLOAT32 3
#define DQX_STRING 98 /* one byte per character */
#define DQX_BYTE 99   /* one byte per value, odd counts padded with a zero byte */

/* Frame directions. */
#define DQX_READ 0
#define DQX_WRITE 1

/* ------------------------------------------------------------------------
 * Debug log levels (DQX_DEBUG_LOG_LEVEL and DQX_Log)
 * ------------------------------------------------------------------------ */
#define DQX_STREAM_PACKET 1
#define DQX_TRACE 2
#define DQX_DEBUG 4
#define DQX_INFO 6
#define DQX_PACKET 7
#define DQX_WARNING 8
#define DQX_USER 9
#define DQX_ERROR 10
#define DQX_FATAL 12

/* ------------------------------------------------------------------------
 * Error codes
 * ------------------------------------------------------------------------ */
#define DQXE_SUCCESS 0
#define DQXE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE 201
#define DQXE_LOG_FILE_NOT_WRITABLE 202
#define DQXE_USING_DEFAULT_CALIBRATION 203
#define DQXE_LOG_FILE_NOT_OPEN 204
#define DQXE_MB_ILLEGAL_FUNCTION 1201
#define DQXE_MB_ILLEGAL_DATA_ADDRESS 1202
#define DQXE_MB_ILLEGAL_DATA_VALUE 1203
#define DQXE_MB_SLAVE_DEVICE_FAILURE 1204
#define DQXE_MB_ACKNOWLEDGE 1205
#define DQXE_MB_SLAVE_DEVICE_BUSY 1206
#define DQXE_MB_MEMORY_PARITY_ERROR 1208
#define DQXE_MB_GATEWAY_PATH_UNAVAILABLE 1210
#define DQXE_MB_GATEWAY_TARGET_NO_RESPONSE 1211
#define DQXE_UNKNOWN_ERROR 1221
#define DQXE_INVALID_DEVICE_TYPE 1222
#define DQXE_CONFIG_VALUE_KIND_MISMATCH 1223
#define DQXE_HANDLE_NOT_OPEN 1224
#define DQXE_STREAM_NOT_INITIALIZED 1225
#define DQXE_DEVICE_NOT_FOUND 1227
#define DQXE_STREAM_OUT_NOT_INITIALIZED 1228
#define DQXE_DEVICE_ALREADY_OPEN_IN_PROCESS 1229
#define DQXE_DEVICE_CLAIMED_ELSEWHERE 1230
#define DQXE_NETWORK_CONNECT_TIMEOUT 1231
#define DQXE_INVALID_STREAM_OUT_INDEX 1232
#define DQXE_NETWORK_ERROR 1233
#define DQXE_SCAN_RATE_INCONSISTENT 1234
#define DQXE_USB_OPEN_FAILED 1236
#define DQXE_RECONNECT_FAILED 1239
#define DQXE_DEVICE_RELEASED_TO_OTHER_PROCESS 1240
#define DQXE_USB_LIBRARY_INIT_FAILED 1241
#define DQXE_V1_NOT_SUPPORTED_BY_DQX 1243
#define DQXE_V2_NOT_SUPPORTED_BY_DQX 1246
#define DQXE_VE5NOT_SUPPORTED_BY_DQX 1249
#define DQXE_INVALID_ADDRESS 1250
#define DQXE_INVALID_CONNECTION_TYPE 1251
#define DQXE_INVALID_DIRECTION 1252
#define DQXE_INVALID_FEEDBACK_FUNCTION 1253
#define DQXE_MODBUS_LENGTH_MISMATCH 1254
#define DQXE_INVALID_VALUE 1255
#define DQXE_INVALID_PROTOCOL_ID 1256
#define DQXE_INVALID_TRANSACTION_ID 1257
#define DQXE_STREAM_OUT_QUEUE_FULL 1258
#define DQXE_INVALID_DATA_TYPE 1259
#define DQXE_OUT_OF_MEMORY 1260
#define DQXE_PACKET_SEND_FAILED 1261
#define DQXE_PACKET_PARTIALLY_SENT 1262
#define DQXE_NO_RESPONSE_BYTES 1263
#define DQXE_INCORRECT_NUM_RESPONSE_BYTES 1264
#define DQXE_INVALID_IDENTIFIER_FORMAT 1265
#define DQXE_UNEXPECTED_CASE 1267
#define DQXE_INDEX_OUT_OF_RANGE 1268
#define DQXE_INVALID_LENGTH 1269
#define DQXE_MODBUS_EXCEPTION_RESPONSE 1270
#define DQXE_MAX_BYTES_PER_PACKET_TOO_SMALL 1271
#define DQXE_NULL_POINTER 1272
#define DQXE_NULL_OBJECT 1273
#define DQXE_LOCALHOST_NOT_ALLOWED 1274
#define DQXE_INVALID_DEVICE_TYPE_NAME 1275
#define DQXE_INVALID_CONNECTION_TYPE_NAME 1276
#define DQXE_INVALID_IDENTIFIER 1277
#define DQXE_PACKET_SIZE_TOO_LARGE 1278
#define DQXE_TRANSACTION_ID_ERR 1279
#define DQXE_PROTOCOL_ID_MISMATCH 1280
#define DQXE_LENGTH_MISMATCH 1281
#define DQXE_UNIT_ID_MISMATCH 1282
#define DQXE_FUNCTION_CODE_MISMATCH 1283
#define DQXE_ADDRESS_ECHO_MISMATCH 1284
#define DQXE_QUANTITY_ECHO_MISMATCH 1285
#define DQXE_BYTE_COUNT_MISMATCH 1286
#define DQXE_FILE_OPEN_FAILED 1289
#define DQXE_CONFIG_PARSE_FAILED 1290
#define DQXE_ZERO_LENGTH_ARRAY 1291
#define DQXE_CONSTANTS_FILE_NOT_FOUND 1292
#define DQXE_INVALID_CONSTANTS_FILE 1293
#define DQXE_INVALID_NAME 1294
#define DQXE_OVERSPECIFIED_PORT 1296
#define DQXE_INTENT_NOT_EXECUTABLE 1297
#define DQXE_ATTRIBUTE_LOAD_FAILED 1298
#define DQXE_UNKNOWN_CONFIG_NAME 1299
#define DQXE_AUTO_ERROR_RETRIEVAL_MISMATCH 1300
#define DQXE_STREAM_BUFFER_FULL 1301
#define DQXE_COULD_NOT_START_STREAM 1302
#define DQXE_STREAM_NOT_RUNNING 1303
#define DQXE_STREAM_NOT_DISABLED_YET 1304
#define DQXE_VALUE_NOT_ALLOWED 1305
#define DQXE_SYNCHRONIZATION_TIMEOUT 1306
#define DQXE_OLD_FIRMWARE 1307
#define DQXE_STREAM_OPERATION_NOT_SUPPORTED 1308
#define DQXE_NOT_ENOUGH_STREAM_DATA 1309
#define DQXE_TC_TEMPERATURE_OUT_OF_RANGE 1310
#define DQXE_TC_VOLTAGE_OUT_OF_RANGE 1311
#define DQXE_STRING_TYPE_NOT_ALLOWED 1312
#define DQXE_INFO_HANDLE_NOT_FOUND 1313
#define DQXE_NO_DEVICES_FOUND 1314
#define DQXE_ADDRESS_FILE_OPEN_FAILED 1316
#define DQXE_ADDRESS_FILE_PARSE_FAILED 1317
#define DQXE_INTERVAL_HANDLE_NOT_FOUND 1318
#define DQXE_NAMED_MUTEX_PERMISSION_DENIED 1319
#define DQXE_STREAM_RECOVERY_MARKER_DETECTED 1320
/* Modbus exception responses are reported as 1200 plus the exception code. */
#define DQXE_MB_EXCEPTION_BASE 1200

/* ------------------------------------------------------------------------
 * Library settings
 *
 * Numeric settings are read and written with DQX_ReadLibraryConfigS and
 * DQX_WriteLibraryConfigS; DQX_WriteLibraryConfigStringS also accepts a
 * decimal text, the text "default" (restores the built-in default) or one
 * of the symbolic values below. Names are matched ignoring case; symbolic
 * values must match exactly.
 *
 * The start-up file DQX_DATA_DIRECTORY "dqx_startup_configs.json" is applied
 * the first time the settings are used. DQX_LoadConfigurationFile applies
 * any file of the same form:
 *
 *   { "DQX_CONFIG_VALUES": [ { "DQX_DEBUG_LOG_MODE": "CONTINUOUS" },
 *                            { "DQX_STREAM_PORT": 702 } ] }
 *
 * Settings and their defaults:
 *
 *   Time-outs (milliseconds)
 *     DQX_OPEN_TCP_DEVICE_TIMEOUT_MS        1000  writing it sets the Ethernet
 *                                                 and WiFi open time-outs
 *     DQX_SEND_RECEIVE_TIMEOUT_MS           4000  writing it sets the USB,
 *                                                 Ethernet and WiFi send/receive
 *                                                 time-outs
 *     DQX_USB_OPEN_TIMEOUT_MS               1000
 *     DQX_ETHERNET_OPEN_TIMEOUT_MS          1000
 *     DQX_WIFI_OPEN_TIMEOUT_MS              1000
 *     DQX_USB_SEND_RECEIVE_TIMEOUT_MS       2600
 *     DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS  2600
 *     DQX_WIFI_SEND_RECEIVE_TIMEOUT_MS      4000
 *   Every time-out here is in milliseconds and must be above 0: 0 or less is
 *   refused with DQXE_VALUE_NOT_ALLOWED (and a configuration file entry
 *   with it is rejected), since no transfer may wait forever.
 *
 *   Register requests
 *     DQX_ALLOWS_AUTO_CONDENSE_ADDRESSES    1  merge neighbouring frames
 *     DQX_ALLOWS_AUTO_MULTIPLE_FEEDBACKS    1
 *     DQX_OLD_FIRMWARE_CHECK                1  refuse registers newer than
 *                                              the device's firmware
 *     DQX_RETRY_ON_TRANSACTION_ID_MISMATCH  1  read again after a stale reply
 *     DQX_ZERO_LENGTH_ARRAY_MODE            1  DQX_ZERO_LENGTH_ARRAY_ERROR (1)
 *                                              or _IGNORE_OPERATION (2)
 *     DQX_LIMIT_NUM_BYTES_PER_PACKET        2147483647
 *
 *   Debug log (written to "dqx.log" in the data directory unless
 *   DQX_DEBUG_LOG_FILE names another file)
 *     DQX_DEBUG_LOG_MODE                    1  NEVER (1), CONTINUOUS (2),
 *                                              ON_ERROR (3): written only once
 *                                              an ERROR or FATAL record arrives
 *     DQX_DEBUG_LOG_LEVEL                   6  lowest level written (DQX_INFO)
 *     DQX_DEBUG_LOG_BUFFER_MAX_SIZE         4000  records held between writes
 *                                                 (above 0)
 *     DQX_DEBUG_LOG_FILE_MAX_SIZE           50000 characters before the file
 *                                                 starts over
 *     DQX_DEBUG_LOG_SLEEP_TIME_MS           20  writer wake-up interval
 *     DQX_DEBUG_LOG_SHOULD_INTERPRET_PACKETS 1  annotate packet dumps
 *
 *   Discovery and reconnection
 *     DQX_AUTO_IPS                          1  remember found addresses
 *     DQX_AUTO_RECONNECT_STICKY_CONNECTION  1
 *     DQX_AUTO_RECONNECT_STICKY_SERIAL      1
 *     DQX_AUTO_RECONNECT_WAIT_MS            500
 *     DQX_DEEP_SEARCH_ENABLED               1
 *     DQX_LISTALL_NUM_ATTEMPTS_ETHERNET     2
 *     DQX_LISTALL_NUM_ATTEMPTS_WIFI         2
 *     DQX_LISTALL_THREADED_ETHERNET         1
 *     DQX_LISTALL_THREADED_USB              1
 *     DQX_LISTALL_THREADED_WIFI             1
 *     DQX_LISTALL_TIMEOUT_MS_ETHERNET       900
 *     DQX_LISTALL_TIMEOUT_MS_WIFI           1000
 *     DQX_LISTALL_UDP_ETHERNET              1
 *     DQX_LISTALL_UDP_WIFI                  1
 *     DQX_SCAN_INADDR_BROADCAST_ENABLED     1
 *     DQX_USE_TCP_INIT_FOR_K5_WIFI_TCP      1  TCP (1) or UDP (0)
 *
 *   Process coordination
 *     DQX_RPC_ENABLE                        1
 *     DQX_RPC_HEARTBEAT_PORT                50051
 *     DQX_RPC_TIMEOUT_MS                    1000
 *
 *   Streaming
 *     DQX_STREAM_PORT                       702
 *     DQX_STREAM_AIN_BINARY                 0  return raw readings
 *     DQX_STREAM_AUTO_RECOVERY              1
 *     DQX_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED 0
 *     DQX_STREAM_BUFFER_MAX_NUM_SECONDS     20
 *     DQX_STREAM_OUT_BUFFER_MAX_NUM_SECONDS 20
 *     DQX_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES 16384
 *     DQX_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS  10
 *     DQX_STREAM_CONVERT_AIN14              0
 *     DQX_STREAM_BYTES_WAIT_INCREMENT       0
 *     DQX_STREAM_MINIMAL_US_PER_READ        0
 *     DQX_STREAM_TCP_RECEIVE_BUFFER_SIZE    0  0 keeps the system's size
 *     DQX_STREAM_RECEIVE_TIMEOUT_MODE       1  CALCULATED (1) or MANUAL (2);
 *                                              writing
 *                                              DQX_STREAM_RECEIVE_TIMEOUT_MS
 *                                              selects MANUAL
 *     DQX_STREAM_RECEIVE_TIMEOUT_MS         20000
 *     DQX_STREAM_SCANS_RETURN               1  ALL (1) or ALL_OR_NONE (2)
 *     DQX_STREAM_SLEEP_FACTOR               1.0005
 *     DQX_STREAM_TRANSFERS_PER_SECOND       25  must be positive
 *     DQX_STREAM_THREADS_PRIORITY_MODE      1
 *     DQX_STREAM_PROCESS_PRIORITY_MODE      1
 *
 *   Host timing
 *     DQX_INTERVAL_CLOCK_TYPE               1  STEADY (1) or SYSTEM (2)
 *
 * Text-valued items (DQX_ReadLibraryConfigStringS /
 * DQX_WriteLibraryConfigStringS; a path "default" means the platform's file):
 *     DQX_DEBUG_LOG_FILE, DQX_MODBUS_MAP_CONSTANTS_FILE,
 *     DQX_ERROR_CONSTANTS_FILE, DQX_CONSTANTS_FILE (write only),
 *     DQX_SPECIAL_ADDRESSES_FILE / DQX_SPECIFIC_IPS_FILE,
 *     DQX_SPECIAL_ADDRESSES_STATUS (read only), DQX_AUTO_IPS_FILE,
 *     DQX_DEEP_SEARCH_FILE (configuration files only).
 * DQX_LIBRARY_VERSION reads as 1.21 and cannot be written.
 * ------------------------------------------------------------------------ */
#define DQX_OPEN_TCP_DEVICE_TIMEOUT_MS "DQX_OPEN_TCP_DEVICE_TIMEOUT_MS"
#define DQX_SEND_RECEIVE_TIMEOUT_MS "DQX_SEND_RECEIVE_TIMEOUT_MS"
#define DQX_ALLOWS_AUTO_CONDENSE_ADDRESSES "DQX_ALLOWS_AUTO_CONDENSE_ADDRESSES"
#define DQX_ALLOWS_AUTO_MULTIPLE_FEEDBACKS "DQX_ALLOWS_AUTO_MULTIPLE_FEEDBACKS"
#define DQX_AUTO_IPS "DQX_AUTO_IPS"
#define DQX_AUTO_RECONNECT_STICKY_CONNECTION "DQX_AUTO_RECONNECT_STICKY_CONNECTION"
#define DQX_AUTO_RECONNECT_STICKY_SERIAL "DQX_AUTO_RECONNECT_STICKY_SERIAL"
#define DQX_AUTO_RECONNECT_WAIT_MS "DQX_AUTO_RECONNECT_WAIT_MS"
#define DQX_DEBUG_LOG_BUFFER_MAX_SIZE "DQX_DEBUG_LOG_BUFFER_MAX_SIZE"
#define DQX_DEBUG_LOG_FILE_MAX_SIZE "DQX_DEBUG_LOG_FILE_MAX_SIZE"
#define DQX_DEBUG_LOG_LEVEL "DQX_DEBUG_LOG_LEVEL"
#define DQX_DEBUG_LOG_MODE "DQX_DEBUG_LOG_MODE"
#define DQX_DEBUG_LOG_SHOULD_INTERPRET_PACKETS "DQX_DEBUG_LOG_SHOULD_INTERPRET_PACKETS"
#define DQX_DEBUG_LOG_SLEEP_TIME_MS "DQX_DEBUG_LOG_SLEEP_TIME_MS"
#define DQX_DEEP_SEARCH_ENABLED "DQX_DEEP_SEARCH_ENABLED"
#define DQX_ETHERNET_OPEN_TIMEOUT_MS "DQX_ETHERNET_OPEN_TIMEOUT_MS"
#define DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS "DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS"
#define DQX_INTERVAL_CLOCK_TYPE "DQX_INTERVAL_CLOCK_TYPE"
#define DQX_LISTALL_NUM_ATTEMPTS_ETHERNET "DQX_LISTALL_NUM_ATTEMPTS_ETHERNET"
#define DQX_LISTALL_NUM_ATTEMPTS_WIFI "DQX_LISTALL_NUM_ATTEMPTS_WIFI"
#define DQX_LISTALL_THREADED_ETHERNET "DQX_LISTALL_THREADED_ETHERNET"
#define DQX_LISTALL_THREADED_USB "DQX_LISTALL_THREADED_USB"
#define DQX_LISTALL_THREADED_WIFI "DQX_LISTALL_THREADED_WIFI"
#define DQX_LISTALL_TIMEOUT_MS_ETHERNET "DQX_LISTALL_TIMEOUT_MS_ETHERNET"
#define DQX_LISTALL_TIMEOUT_MS_WIFI "DQX_LISTALL_TIMEOUT_MS_WIFI"
#define DQX_LISTALL_UDP_ETHERNET "DQX_LISTALL_UDP_ETHERNET"
#define DQX_LISTALL_UDP_WIFI "DQX_LISTALL_UDP_WIFI"
#define DQX_LIMIT_NUM_BYTES_PER_PACKET "DQX_LIMIT_NUM_BYTES_PER_PACKET"
#define DQX_OLD_FIRMWARE_CHECK "DQX_OLD_FIRMWARE_CHECK"
#define DQX_RETRY_ON_TRANSACTION_ID_MISMATCH "DQX_RETRY_ON_TRANSACTION_ID_MISMATCH"
#define DQX_RPC_HEARTBEAT_PORT "DQX_RPC_HEARTBEAT_PORT"
#define DQX_RPC_ENABLE "DQX_RPC_ENABLE"
#define DQX_RPC_TIMEOUT_MS "DQX_RPC_TIMEOUT_MS"
#define DQX_SCAN_INADDR_BROADCAST_ENABLED "DQX_SCAN_INADDR_BROADCAST_ENABLED"
#define DQX_STREAM_AIN_BINARY "DQX_STREAM_AIN_BINARY"
#define DQX_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED \
    "DQX_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED"
#define DQX_STREAM_AUTO_RECOVERY "DQX_STREAM_AUTO_RECOVERY"
#define DQX_STREAM_BUFFER_MAX_NUM_SECONDS "DQX_STREAM_BUFFER_MAX_NUM_SECONDS"
#define DQX_STREAM_OUT_BUFFER_MAX_NUM_SECONDS "DQX_STREAM_OUT_BUFFER_MAX_NUM_SECONDS"
#define DQX_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES \
    "DQX_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES"
#define DQX_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS "DQX_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS"
#define DQX_STREAM_CONVERT_AIN14 "DQX_STREAM_CONVERT_AIN14"
#define DQX_STREAM_BYTES_WAIT_INCREMENT "DQX_STREAM_BYTES_WAIT_INCREMENT"
#define DQX_STREAM_MINIMAL_US_PER_READ "DQX_STREAM_MINIMAL_US_PER_READ"
#define DQX_STREAM_PORT "DQX_STREAM_PORT"
#define DQX_STREAM_TCP_RECEIVE_BUFFER_SIZE "DQX_STREAM_TCP_RECEIVE_BUFFER_SIZE"
#define DQX_STREAM_RECEIVE_TIMEOUT_MODE "DQX_STREAM_RECEIVE_TIMEOUT_MODE"
#define DQX_STREAM_RECEIVE_TIMEOUT_MS "DQX_STREAM_RECEIVE_TIMEOUT_MS"
#define DQX_STREAM_SCANS_RETURN "DQX_STREAM_SCANS_RETURN"
#define DQX_STREAM_SLEEP_FACTOR "DQX_STREAM_SLEEP_FACTOR"
#define DQX_STREAM_TRANSFERS_PER_SECOND "DQX_STREAM_TRANSFERS_PER_SECOND"
#define DQX_STREAM_THREADS_PRIORITY_MODE "DQX_STREAM_THREADS_PRIORITY_MODE"
#define DQX_STREAM_PROCESS_PRIORITY_MODE "DQX_STREAM_PROCESS_PRIORITY_MODE"
#define DQX_USE_TCP_INIT_FOR_K5_WIFI_TCP "DQX_USE_TCP_INIT_FOR_K5_WIFI_TCP"
#define DQX_USB_OPEN_TIMEOUT_MS "DQX_USB_OPEN_TIMEOUT_MS"
#define DQX_USB_SEND_RECEIVE_TIMEOUT_MS "DQX_USB_SEND_RECEIVE_TIMEOUT_MS"
#define DQX_WIFI_OPEN_TIMEOUT_MS "DQX_WIFI_OPEN_TIMEOUT_MS"
#define DQX_WIFI_SEND_RECEIVE_TIMEOUT_MS "DQX_WIFI_SEND_RECEIVE_TIMEOUT_MS"
#define DQX_ZERO_LENGTH_ARRAY_MODE "DQX_ZERO_LENGTH_ARRAY_MODE"
#define DQX_MODBUS_MAP_CONSTANTS_FILE "DQX_MODBUS_MAP_CONSTANTS_FILE"
#define DQX_ERROR_CONSTANTS_FILE "DQX_ERROR_CONSTANTS_FILE"
#define DQX_CONSTANTS_FILE "DQX_CONSTANTS_FILE"
#define DQX_DEBUG_LOG_FILE "DQX_DEBUG_LOG_FILE"
#define DQX_SPECIAL_ADDRESSES_FILE "DQX_SPECIAL_ADDRESSES_FILE"
#define DQX_SPECIFIC_IPS_FILE "DQX_SPECIFIC_IPS_FILE"
#define DQX_SPECIAL_ADDRESSES_STATUS "DQX_SPECIAL_ADDRESSES_STATUS"
#define DQX_AUTO_IPS_FILE "DQX_AUTO_IPS_FILE"
#define DQX_DEEP_SEARCH_FILE "DQX_DEEP_SEARCH_FILE"
#define DQX_LIBRARY_VERSION "DQX_LIBRARY_VERSION"

/* Symbolic setting values. */
#define DQX_DEBUG_LOG_MODE_NEVER 1
#define DQX_DEBUG_LOG_MODE_CONTINUOUS 2
#define DQX_DEBUG_LOG_MODE_ON_ERROR 3
#define DQX_INTERVAL_CLOCK_TYPE_STEADY 1
#define DQX_INTERVAL_CLOCK_TYPE_SYSTEM 2
#define DQX_STREAM_RECEIVE_TIMEOUT_MODE_CALCULATED 1
#define DQX_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL 2
#define DQX_STREAM_SCANS_RETURN_ALL 1
#define DQX_STREAM_SCANS_RETURN_ALL_OR_NONE 2
#define DQX_STREAM_THREADS_PRIORITY_AUTO_ELEVATED 1
#define DQX_STREAM_PROCESS_PRIORITY_ELEVATED 1
#define DQX_ZERO_LENGTH_ARRAY_ERROR 1
#define DQX_ZERO_LENGTH_ARRAY_IGNORE_OPERATION 2

/* ------------------------------------------------------------------------
 * Settings
 * ------------------------------------------------------------------------ */

/* Writes a numeric setting. Booleans take 0 for false and anything else for
 * true; integers are truncated toward zero. Returns DQXE_UNKNOWN_CONFIG_NAME
 * for a name that is not a numeric setting. */
DQX_API int DQX_WriteLibraryConfigS(const char* Parameter, double Value);

/* Writes a setting from text: a text-valued item (a file path), a symbolic
 * value, "default", or a decimal number. */
DQX_API int DQX_WriteLibraryConfigStringS(const char* Parameter, const char* String);

/* Reads a numeric setting as a double (booleans as 0.0 or 1.0). */
DQX_API int DQX_ReadLibraryConfigS(const char* Parameter, double* Value);

/* Reads a text-valued item into String, which must hold
 * DQX_CONFIG_STRING_SIZE (256) bytes; longer texts are cut to 255
 * characters. */
DQX_API int DQX_ReadLibraryConfigStringS(const char* Parameter, char* String);

/* Applies a configuration file; "default" names the start-up file. Returns
 * DQXE_FILE_OPEN_FAILED when the file cannot be opened and
 * DQXE_CONFIG_PARSE_FAILED when it is not valid or entries were rejected
 * (entries that were accepted stay in effect). */
DQX_API int DQX_LoadConfigurationFile(const char* FileName);

/* ------------------------------------------------------------------------
 * Debug log
 * ------------------------------------------------------------------------ */

/* Queues a message for the debug log at the given level. Returns 0 when the
 * log file was usable at the last write, DQXE_LOG_FILE_NOT_WRITABLE (202)
 * when it could not be written, or DQXE_LOG_FILE_NOT_OPEN (204) when no file
 * is open (for example while DQX_DEBUG_LOG_MODE is NEVER). */
DQX_API int DQX_Log(int Level, const char* String);

/* Empties the open debug log file. Returns 202 or 204 as DQX_Log does. */
DQX_API int DQX_ResetLog(void);

/* ------------------------------------------------------------------------
 * Devices: open, close, information
 * ------------------------------------------------------------------------ */

/* Called with the device's handle after its lost link was re-established. */
typedef int (*DQX_ReconnectCallback)(int Handle);

/* Opens a device. DeviceType is a DQX_dt code, ConnectionType a DQX_ct code,
 * Identifier an IP address (optionally ":port", 1 to 65535), serial number, device name,
 * "ANY", or DQX_DEMO_MODE for the software-only demo device. Opening a device
 * that is already open returns its handle. */
DQX_API int DQX_Open(int DeviceType, int ConnectionType, const char* Identifier, int* Handle);
/* The same with the types as text: "K5", "DQX_dtK5" or "7"; "ETHERNET", ... */
DQX_API int DQX_OpenS(const char* DeviceType, const char* ConnectionType, const char* Identifier,
                      int* Handle);
DQX_API int DQX_Close(int Handle);
DQX_API int DQX_CloseAll(void);
/* Every output may be null and is then skipped. IPAddress is host order
 * (first octet most significant), 0 for USB; Port is the pipe for USB. */
DQX_API int DQX_GetHandleInfo(int Handle, int* DeviceType, int* ConnectionType, int* SerialNumber,
                              int* IPAddress, int* Port, int* MaxBytesPerMB);
/* Frees a text returned with an info handle; 0 does nothing. */
DQX_API int DQX_CleanInfo(int InfoHandle);
/* A null callback removes the one registered. */
DQX_API int DQX_RegisterDeviceReconnectCallback(int Handle, DQX_ReconnectCallback Callback);

/* Lists the devices that match (at most 128; the arrays hold 128 entries).
 * Connection types are reported as the link's medium: 1 USB, 3 Ethernet,
 * 4 WiFi. IP addresses are host order, 0 for USB. Lists broadcast on every
 * local network interface. */
DQX_API int DQX_ListAll(int DeviceType, int ConnectionType, int* NumFound, int* aDeviceTypes,
                        int* aConnectionTypes, int* aSerialNumbers, int* aIPAddresses);
DQX_API int DQX_ListAllS(const char* DeviceType, const char* ConnectionType, int* NumFound,
                         int* aDeviceTypes, int* aConnectionTypes, int* aSerialNumbers,
                         int* aIPAddresses);
/* As DQX_ListAll with a maximum of the caller's; also reads the registers
 * given (each address with 1 to 255 registers) from every device found and
 * writes their bytes to aBytes, device after device. */
DQX_API int DQX_ListAllExtended(int DeviceType, int ConnectionType, int NumAddresses,
                                const int* aAddresses, const int* aNumRegs, int MaxNumFound,
                                int* NumFound, int* aDeviceTypes, int* aConnectionTypes,
                                int* aSerialNumbers, int* aIPAddresses, unsigned char* aBytes);

DQX_API int Internal_DQX_OpenAll(int DeviceType, int ConnectionType, int* NumOpened, int* aHandles,
                                 int* NumErrors, int* InfoHandle, const char** Info);
DQX_API int Internal_DQX_GetHandles(int* InfoHandle, const char** Info);
/* 1 keeps the device; 3 lets another process claim it. */
DQX_API int Internal_DQX_SetOpenMode(int Handle, int Mode);

/* ------------------------------------------------------------------------
 * Register access by address
 *
 * Multi-frame calls take parallel arrays, one entry per frame: address, type,
 * direction (DQX_READ or DQX_WRITE) and value count; values of all frames
 * follow each other in aValues. ErrorAddress receives the register address a
 * device error concerns; it is left alone in every other case.
 * A frame covers at most 255 registers (DQXE_PACKET_SIZE_TOO_LARGE beyond),
 * and every register it covers lies in 0 to 65535 (DQXE_INVALID_ADDRESS
 * otherwise); array calls are split into requests as the link needs.
 * ------------------------------------------------------------------------ */
DQX_API int DQX_eAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                           const int* aWrites, const int* aNumValues, double* aValues,
                           int* ErrorAddress);
DQX_API int DQX_eReadAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                               double* aValues, int* ErrorAddress);
DQX_API int DQX_eWriteAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                                const double* aValues, int* ErrorAddress);
/* One numeric value (DQX_UINT16, DQX_UINT32, DQX_INT32 or DQX_FLOAT32). */
DQX_API int DQX_eReadAddress(int Handle, int Address, int Type, double* Value);
DQX_API int DQX_eWriteAddress(int Handle, int Address, int Type, double Value);
/* Consecutive values of one type, split into as many requests as needed. */
DQX_API int DQX_eReadAddressArray(int Handle, int Address, int Type, int NumValues, double* aValues,
                                  int* ErrorAddress);
DQX_API int DQX_eWriteAddressArray(int Handle, int Address, int Type, int NumValues,
                                   const double* aValues, int* ErrorAddress);
DQX_API int DQX_eReadAddressByteArray(int Handle, int Address, int NumBytes, char* aBytes,
                                      int* ErrorAddress);
DQX_API int DQX_eWriteAddressByteArray(int Handle, int Address, int NumBytes, const char* aBytes,
                                       int* ErrorAddress);
/* Strings of at most DQX_STRING_MAX_SIZE (49) characters; String holds 50 bytes. */
DQX_API int DQX_eReadAddressString(int Handle, int Address, char* String);
DQX_API int DQX_eWriteAddressString(int Handle, int Address, const char* String);

/* ------------------------------------------------------------------------
 * Names: the register map, named constants and error texts
 *
 * Names come from the constants file (dqx_constants.json in the data
 * directory unless DQX_CONSTANTS_FILE names another). Ranged names such as
 * AIN7 or AIN0007 resolve to their register; names ignore case.
 * ------------------------------------------------------------------------ */
DQX_API void DQX_LoadConstants(void);
DQX_API int DQX_LoadConstantsFromFile(const char* FileName);
DQX_API int DQX_LoadConstantsFromString(const char* JsonString);
/* Scope: a register name, optionally prefixed with a device ("K5:NAME").
 * ConstantName receives at most 255 characters and a zero byte (256 bytes). */
DQX_API int DQX_LookupConstantValue(const char* Scope, const char* ConstantName,
                                    double* ConstantValue);
DQX_API int DQX_LookupConstantName(const char* Scope, double ConstantValue, char* ConstantName);
/* The name of an error code, with any detail recorded when it arose; ErrorString
 * holds 256 bytes. */
DQX_API void DQX_ErrorToString(int ErrorCode, char* ErrorString);
/* Unknown names give -1 and DQXE_INVALID_NAME; aAddresses and aTypes may be null. */
DQX_API int DQX_NamesToAddresses(int NumFrames, const char** aNames, int* aAddresses, int* aTypes);
DQX_API int DQX_NameToAddress(const char* Name, int* Address, int* Type);
DQX_API int DQX_AddressToType(int Address, int* Type);
DQX_API int DQX_AddressesToTypes(int NumAddresses, const int* aAddresses, int* aTypes);

/* Register access by name: as the address calls, with names resolved first. */
DQX_API int DQX_eReadName(int Handle, const char* Name, double* Value);
DQX_API int DQX_eWriteName(int Handle, const char* Name, double Value);
DQX_API int DQX_eNames(int Handle, int NumFrames, const char** aNames, const int* aWrites,
                       const int* aNumValues, double* aValues, int* ErrorAddress);
DQX_API int DQX_eReadNames(int Handle, int NumFrames, const char** aNames, double* aValues,
                           int* ErrorAddress);
DQX_API int DQX_eWriteNames(int Handle, int NumFrames, const char** aNames, const double* aValues,
                            int* ErrorAddress);
DQX_API int DQX_eReadNameArray(int Handle, const char* Name, int NumValues, double* aValues,
                               int* ErrorAddress);
DQX_API int DQX_eWriteNameArray(int Handle, const char* Name, int NumValues, const double* aValues,
                                int* ErrorAddress);
DQX_API int DQX_eReadNameByteArray(int Handle, const char* Name, int NumBytes, char* aBytes,
                                   int* ErrorAddress);
DQX_API int DQX_eWriteNameByteArray(int Handle, const char* Name, int NumBytes, const char* aBytes,
                                    int* ErrorAddress);
DQX_API int DQX_eReadNameString(int Handle, const char* Name, char* String);
DQX_API int DQX_eWriteNameString(int Handle, const char* Name, const char* String);

/* ------------------------------------------------------------------------
 * Value conversions: big-endian register bytes and address texts.
 * RegisterOffset counts 16-bit registers into the byte array. A null array,
 * a count below 1 or a negative offset converts nothing.
 * ------------------------------------------------------------------------ */
DQX_API void DQX_ByteArrayToUINT16(const unsigned char* aBytes, int RegisterOffset, int NumValues,
                                   unsigned short* aValues);
DQX_API void DQX_UINT16ToByteArray(const unsigned short* aValues, int RegisterOffset, int NumValues,
                                   unsigned char* aBytes);
DQX_API void DQX_ByteArrayToUINT32(const unsigned char* aBytes, int RegisterOffset, int NumValues,
                                   unsigned int* aValues);
DQX_API void DQX_UINT32ToByteArray(const unsigned int* aValues, int RegisterOffset, int NumValues,
                                   unsigned char* aBytes);
DQX_API void DQX_ByteArrayToINT32(const unsigned char* aBytes, int RegisterOffset, int NumValues,
                                  int* aValues);
DQX_API void DQX_INT32ToByteArray(const int* aValues, int RegisterOffset, int NumValues,
                                  unsigned char* aBytes);
DQX_API void DQX_ByteArrayToFLOAT32(const unsigned char* aBytes, int RegisterOffset, int NumValues,
                                    float* aValues);
DQX_API void DQX_FLOAT32ToByteArray(const float* aValues, int RegisterOffset, int NumValues,
                                    unsigned char* aBytes);
/* IPv4 numbers have the first octet most significant; the text holds 16 bytes. */
DQX_API int DQX_NumberToIP(unsigned int Number, char* IPv4String);
DQX_API int DQX_IPToNumber(const char* IPv4String, unsigned int* Number);
/* MAC numbers hold six octets in their 48 low bits; the text holds 18 bytes. */
DQX_API int DQX_NumberToMAC(unsigned long long Number, char* MACString);
DQX_API int DQX_MACToNumber(const char* MACString, unsigned long long* Number);

/* ---------------------------------------------------------------------------
 * Raw Modbus: the packet-level steps of DQX_eAddresses.
 * DQX_AddressesToMBFB builds a feedback request (transaction identifier 0,
 * unit identifier 1, one frame per entry, never merged) into aMBFBCommand,
 * which must hold MaxBytesPerMBFB bytes (0 means 62; 1 to 11 and negative
 * values are refused). The request and its expected response each stay
 * within MaxBytesPerMBFB; when not every frame fits the result is
 * DQXE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE (201) and NumFrames holds the
 * frames packed.
 * DQX_MBFBComm sends such a packet to a device and replaces it with the
 * response packet: aMBFB must hold the device's maximum packet size (64
 * bytes while DQX_LIMIT_NUM_BYTES_PER_PACKET is on). A packet larger than the link carries, or one
 * whose response would not fit one packet, is refused with
 * DQXE_PACKET_SIZE_TOO_LARGE.
 * DQX_UpdateValues decodes the read frames of a response packet into
 * aValues. DQX_WriteRaw and DQX_ReadRaw move bytes with no framing at all;
 * a raw write and the matching read are two separate transfers.
 * ------------------------------------------------------------------------ */
DQX_API int DQX_AddressesToMBFB(int MaxBytesPerMBFB, const int* aAddresses, const int* aTypes,
                                const int* aWrites, const int* aNumValues, const double* aValues,
                                int* NumFrames, unsigned char* aMBFBCommand);
DQX_API int DQX_MBFBComm(int Handle, unsigned char UnitID, unsigned char* aMBFB, int* ErrorAddress);
DQX_API int DQX_UpdateValues(const unsigned char* aMBFBResponse, const int* aTypes,
                             const int* aWrites, const int* aNumValues, int NumFrames,
                             double* aValues);
DQX_API int DQX_WriteRaw(int Handle, const unsigned char* Data, int NumBytes);
DQX_API int DQX_ReadRaw(int Handle, unsigned char* Data, int NumBytes);

/* ---------------------------------------------------------------------------
 * Streaming: hardware-timed scans of the channels in a scan list.
 * DQX_eStreamStart writes the scan list and rate to the device, reads back
 * the rate it resolved (ScanRate is in-out), and starts receiving: from then
 * on the library buffers DQX_STREAM_BUFFER_MAX_NUM_SECONDS of scans,
 * converted to volts with the device's calibration. It returns
 * DQXE_USING_DEFAULT_CALIBRATION (203) when the stream runs with nominal
 * constants because the device's could not be read or were invalid.
 * DQX_eStreamRead fills Data with ScansPerRead scans (ScansPerRead x the
 * number of channels values, scan after scan, in scan-list order), waiting
 * for them (DQX_STREAM_SCANS_RETURN=ALL) or returning
 * DQXE_NOT_ENOUGH_STREAM_DATA at once (ALL_OR_NONE). A scan the device had to
 * skip reads as DQX_DUMMY_VALUE in every channel. DeviceBacklog is the scans
 * waiting in the device, LibraryBacklog those still in the library buffer.
 * DQX_eStreamReadNoWait copies the whole scans already buffered, at most
 * NumSamples values, and stores how many in NumSamplesRead.
 * When the stream has ended by an error, the next read returns its code.
 * DQX_SetStreamCallback runs Function(Argument) on a thread of the library
 * whenever a read's worth of scans is buffered (and once more after the
 * stream ended, so that its read reports why); the function is expected to
 * call DQX_eStreamRead. A null Function removes the callback; replacing or
 * removing it waits until a running call has returned.
 * DQX_StreamBurst streams ScanCount scans into Data and stops.
 * ------------------------------------------------------------------------ */
#define DQX_DUMMY_VALUE -9999.0

typedef void (*DQX_StreamCallback)(void* Argument);

DQX_API int DQX_eStreamStart(int Handle, int ScansPerRead, int NumAddresses, const int* aScanList,
                             double* ScanRate);
DQX_API int DQX_eStreamRead(int Handle, double* aData, int* DeviceScanBacklog,
                            int* LibraryScanBacklog);
DQX_API int DQX_eStreamReadNoWait(int Handle, int NumSamples, double* aData, int* NumSamplesRead,
                                  int* DeviceScanBacklog, int* LibraryScanBacklog);
DQX_API int DQX_SetStreamCallback(int Handle, DQX_StreamCallback Function, void* Argument);
/* The receive buffer of the stream's TCP connection: its size and the bytes
 * waiting in it (0 and 0 for other streams). */
DQX_API int DQX_GetStreamTCPReceiveBufferStatus(int Handle, int* BufferSize, int* BytesQueued);
DQX_API int DQX_eStreamStop(int Handle);
DQX_API int DQX_StreamBurst(int Handle, int NumAddresses, const int* aScanList, double* ScanRate,
                            unsigned int ScanCount, double* aData);

/* ---------------------------------------------------------------------------
 * Stream-out: the device plays values from an output buffer to a Target
 * register, one value per scan of a stream whose scan list holds the
 * channel's entry (STREAM_OUT0 to STREAM_OUT3, 4800 + StreamOutIndex).
 * StreamOutIndex is 0 to 3. ScanRate must be the rate the stream will run
 * at: DQX_eStreamStart refuses a stream whose resolved rate differs from a
 * configured stream-out's by more than 1 % (DQXE_SCAN_RATE_INCONSISTENT).
 * Values are 16-bit codes; for a DQX_FLOAT32 target they are volts,
 * stored as value x 65535 / 5. Setting a channel up again replaces what it
 * had; closing the device ends it. Stopping the stream does not: the
 * channel plays again when a stream is started.
 * DQX_PeriodicStreamOut writes a waveform of NumValues values that the
 * device loops over. It must fit the device buffer
 * (DQX_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES / 2 values).
 * DQX_InitializeAperiodicStreamOut sets a channel up for a feed;
 * DQX_WriteAperiodicStreamOut queues NumValues more values, which a thread
 * of the library moves into the device buffer as the device makes room.
 * QueueSpace receives the free space of the library queue
 * (DQX_STREAM_OUT_BUFFER_MAX_NUM_SECONDS x ScanRate values) after them.
 * More values than the queue holds at all are refused at once
 * (DQXE_STREAM_OUT_QUEUE_FULL); when they do not fit its free space the
 * call waits up to a second for room. After the channel's thread has ended
 * by an error, writes return DQXE_STREAM_NOT_RUNNING.
 * ------------------------------------------------------------------------ */
DQX_API int DQX_PeriodicStreamOut(int Handle, int StreamOutIndex, int Target, double ScanRate,
                                  int NumValues, const double* aValues);
DQX_API int DQX_InitializeAperiodicStreamOut(int Handle, int StreamOutIndex, int Target,
                                             double ScanRate);
DQX_API int DQX_WriteAperiodicStreamOut(int Handle, int StreamOutIndex, int NumValues,
                                        const double* aValues, int* QueueSpace);

#ifdef __cplusplus
}
#endif

#endif /* TEVORAK_DQX_TEVORAKM_H */
