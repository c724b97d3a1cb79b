/**
 * @file TevorakM.h
 * @brief The public C interface of the DQX device library.
 *
 * Every function returns an int error code: 0 (DQXE_SUCCESS) for success, 201 to 204 for
 * warnings (outputs are valid), 1200 to 1215 for Modbus exception responses, 1221 to 1320 for
 * the library's own errors, and any other value is an error code reported by the device
 * itself. Results are written through pointers supplied by the caller. No C++ exception ever
 * leaves a DQX_ function. DQX_ErrorToString() gives the name of any code.
 *
 * The library needs no initialise or shut-down call: its objects are created on first use and
 * released when the library is unloaded or the process exits. After that point every call
 * returns DQXE_UNKNOWN_ERROR.
 *
 * Where a function checks its pointer arguments, its description says so: a null pointer it
 * needs gives DQXE_NULL_POINTER and nothing is done. The caller provides every output array,
 * sized as each function describes; the library cannot check array sizes.
 *
 * Threads: any function may be called from any thread at any time, also on the same handle at
 * once; the library does its own locking. Register calls on one device (by address, by name,
 * raw Modbus) go out one request at a time: a request waits for the one in progress on that
 * device, while requests to different devices run in parallel; a call that needs several
 * requests (an array longer than one packet) may have another thread's requests run between
 * its own. The stream calls of one device (DQX_eStreamStart(), DQX_eStreamRead(),
 * DQX_eStreamReadNoWait(), DQX_SetStreamCallback(), DQX_GetStreamTCPReceiveBufferStatus(),
 * DQX_eStreamStop(), DQX_StreamBurst(), DQX_PeriodicStreamOut(),
 * DQX_InitializeAperiodicStreamOut()) take turns: a DQX_eStreamRead() waiting for its scans
 * holds the others until it returns, but not register calls, which run meanwhile. Calls that
 * block: opens and lists (searches over one medium take turns), DQX_eStreamRead() (up to its
 * time-out), DQX_StreamBurst(), DQX_WriteAperiodicStreamOut() (up to a second while the queue
 * is full), DQX_WaitForNextInterval(), and DQX_SetStreamCallback(), DQX_eStreamStop() and
 * DQX_Close(), which wait for a running stream callback to return. DQX_Close() does not wait
 * out a stream read in progress: after at most 0.4 s it stops the stream, and the read returns
 * an error. The stream callback runs on a thread of the library's, never on the caller's, and
 * its calls do not overlap (except that a callback which installs another may still be
 * returning when the new one first runs). It may call DQX_eStreamRead() to take the scans, and
 * DQX_SetStreamCallback(), DQX_eStreamStop() or DQX_Close() on its own device. Once
 * DQX_SetStreamCallback(Handle, NULL, NULL), DQX_eStreamStop() or DQX_Close() has returned on
 * another thread, the callback is not running and is not called again. A reconnect callback
 * runs on whichever thread re-established the link: the library's reconnect thread, or the
 * thread of a call that used the device or found it again in a search.
 *
 * Compiles as C99 and as C++.
 */
#ifndef TEVORAK_DQX_TEVORAKM_H
#define TEVORAK_DQX_TEVORAKM_H

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief Marks the functions the shared library exports.
 *
 * Default symbol visibility with GCC and Clang; empty with other compilers.
 */
#if defined(__GNUC__)
#define DQX_API __attribute__((visibility("default")))
#else
#define DQX_API
#endif

/**
 * @brief Where the library looks for its data files by default.
 *
 * The data directory holds the constants file (dqx_constants.json), the start-up configuration
 * file (dqx_startup_configs.json) and the debug log (dqx.log). This is the directory of a build
 * installed under /usr/local; a build configured for another location uses that location's
 * directory instead (DQX_ReadLibraryConfigStringS() of DQX_DEBUG_LOG_FILE shows it).
 */
#define DQX_DATA_DIRECTORY "/usr/local/share/Tevorak/DQX/"

/// Library version reported by DQX_ReadLibraryConfigS("DQX_LIBRARY_VERSION").
#define DQX_VERSION 1.21

/**
 * @name Version numbers
 * The version of this header as integers (DQX_VERSION is major.minor); the shared library of the
 * same version is libdqx.so.MAJOR.MINOR.PATCH.
 */
///@{
/* Kept equal to the project version in CMakeLists.txt, as the header test checks. */
#define DQX_VERSION_MAJOR 1   ///< Changes when programs built for an older version may break.
#define DQX_VERSION_MINOR 21  ///< Changes when functions or settings are added.
#define DQX_VERSION_PATCH 0   ///< Changes with fixes only.
///@}

/**
 * @brief True (in preprocessor conditions, too) when this header is version
 * major.minor.patch or later.
 *
 * For example, `#if DQX_VERSION_AT_LEAST(1, 21, 0)` guards code that needs what 1.21 added.
 */
#define DQX_VERSION_AT_LEAST(major, minor, patch) \
    (DQX_VERSION_MAJOR > (major) ||               \
     (DQX_VERSION_MAJOR == (major) &&             \
      (DQX_VERSION_MINOR > (minor) ||             \
       (DQX_VERSION_MINOR == (minor) && DQX_VERSION_PATCH >= (patch)))))

/* ------------------------------------------------------------------------
 * Limits
 * ------------------------------------------------------------------------ */
/** @name Limits */
///@{

/// Longest string register value, in characters; string buffers hold 50 bytes.
#define DQX_STRING_MAX_SIZE 49
/// Bytes of a string register buffer: DQX_STRING_MAX_SIZE characters and a zero byte.
#define DQX_STRING_ALLOCATION_SIZE 50
/// Longest register or constant name, in characters (longer names give DQXE_INVALID_NAME).
#define DQX_MAX_NAME_SIZE 256
/// Text settings are returned in caller buffers of this many bytes.
#define DQX_CONFIG_STRING_SIZE 256
/// Most registers in one feedback frame.
#define DQX_MAX_REGISTERS_PER_FRAME 255
/// Packet size assumed where no connection is known, in bytes.
#define DQX_DEFAULT_PACKET_BYTES 62
///@}

/* ------------------------------------------------------------------------
 * Device types
 * ------------------------------------------------------------------------ */
/**
 * @name Device types
 * The DeviceType arguments of DQX_Open(), DQX_ListAll() and related calls; the text forms of
 * DQX_OpenS() and DQX_ListAllS() are the names without the prefix ("K5"), the full names
 * ("DQX_dtK5") or the numbers ("7").
 */
///@{
#define DQX_dtANY 0                ///< Any device type.
#define DQX_dtV1 3                 ///< V1: recognised and refused (DQXE_V1_NOT_SUPPORTED_BY_DQX).
#define DQX_dtK2 4                 ///< K2.
#define DQX_dtV2 6                 ///< V2: recognised and refused (DQXE_V2_NOT_SUPPORTED_BY_DQX).
#define DQX_dtK5 7                 ///< K5.
#define DQX_dtVE5 9                ///< VE5: recognised and refused (DQXE_VE5NOT_SUPPORTED_BY_DQX).
#define DQX_dtKSERIES 84           ///< Any device of the K series: matches K2, K5 and KSERIES.
#define DQX_dtGAUGE 200            ///< GAUGE.
#define DQX_dtPXR 204              ///< PXR.
#define DQX_dtORBILUX_BRIDGE 1000  ///< The ORBILUX bridge.
///@}

/* ------------------------------------------------------------------------
 * Connection types
 * ------------------------------------------------------------------------ */
/**
 * @name Connection types
 * The ConnectionType arguments of DQX_Open(), DQX_ListAll() and related calls; the text forms
 * of DQX_OpenS() and DQX_ListAllS() are the names without the prefix ("ETHERNET"), the full
 * names ("DQX_ctETHERNET") or the numbers ("3"), and also "ETH" for "ETHERNET", "NETWORK" for
 * "TCP" and "ANY_TCP" for "ANY".
 */
///@{
#define DQX_ctANY 0           ///< Any device over USB, or over the network by TCP.
#define DQX_ctUSB 1           ///< USB.
#define DQX_ctTCP 2           ///< TCP over any network interface (Ethernet or WiFi).
#define DQX_ctETHERNET 3      ///< TCP over Ethernet.
#define DQX_ctWIFI 4          ///< TCP over WiFi.
#define DQX_ctNETWORK_UDP 5   ///< UDP over any network interface.
#define DQX_ctETHERNET_UDP 6  ///< UDP over Ethernet.
#define DQX_ctWIFI_UDP 7      ///< UDP over WiFi.
#define DQX_ctNETWORK_ANY 8   ///< TCP or UDP over any network interface.
#define DQX_ctETHERNET_ANY 9  ///< TCP or UDP over Ethernet.
#define DQX_ctWIFI_ANY 10     ///< TCP or UDP over WiFi.
#define DQX_ctANY_UDP 11      ///< Any device over USB, or over the network by UDP.
///@}

/**
 * @brief Identifier that opens the software-only demo device.
 *
 * Given as the Identifier of DQX_Open() or DQX_OpenS() (so is "-2"), it opens a simulated
 * device that needs no hardware, whatever the device and connection types. DQX_GetHandleInfo()
 * reports it with device type -4 and serial number -2.
 */
#define DQX_DEMO_MODE "DQX_DEMO_MODE"

/* ------------------------------------------------------------------------
 * Register data types. Values cross the interface as doubles; device data
 * is big-endian on the wire.
 * ------------------------------------------------------------------------ */
/**
 * @name Register data types
 * Values cross the interface as doubles; device data is big-endian on the wire. Values written
 * to integer types are truncated toward zero; NaN is refused with DQXE_INVALID_VALUE.
 */
///@{
#define DQX_UINT16 0   ///< Unsigned 16-bit integer: one register.
#define DQX_UINT32 1   ///< Unsigned 32-bit integer: two registers, most significant first.
#define DQX_INT32 2    ///< Signed 32-bit integer: two registers, most significant first.
#define DQX_FLOAT32 3  ///< 32-bit IEEE 754 float: two registers, most significant first.
#define DQX_STRING 98  ///< Text: one byte per character.
#define DQX_BYTE 99    ///< Bytes: one byte per value, odd counts padded with a zero byte.
///@}

/** @name Frame directions */
///@{
#define DQX_READ 0   ///< The frame reads registers.
#define DQX_WRITE 1  ///< The frame writes registers.
///@}

/* ------------------------------------------------------------------------
 * Debug log levels (DQX_DEBUG_LOG_LEVEL and DQX_Log)
 * ------------------------------------------------------------------------ */
/**
 * @name Debug log levels
 * Levels of debug log records (DQX_Log()) and values of the DQX_DEBUG_LOG_LEVEL setting:
 * records below the setting's level are not written.
 */
///@{
#define DQX_STREAM_PACKET 1  ///< Dumps of stream packets.
#define DQX_TRACE 2          ///< Tracing of the library's steps.
#define DQX_DEBUG 4          ///< Debugging detail.
#define DQX_INFO 6           ///< Information; the default level of DQX_DEBUG_LOG_LEVEL.
#define DQX_PACKET 7         ///< Dumps of request and response packets.
#define DQX_WARNING 8        ///< Warnings.
#define DQX_USER 9           ///< Messages of the application.
#define DQX_ERROR 10         ///< Errors; they start the writing in DQX_DEBUG_LOG_MODE_ON_ERROR.
#define DQX_FATAL 12         ///< Fatal errors; they start the writing as DQX_ERROR does.
///@}

/* ------------------------------------------------------------------------
 * Error codes
 * ------------------------------------------------------------------------ */
/**
 * @name Error codes
 * 0 is success; 201 to 204 are warnings, after which the call's outputs are valid; 1201 to 1215
 * are Modbus exception responses of the device (DQXE_MB_EXCEPTION_BASE plus the exception
 * code); 1221 to 1320 are errors of the library. Any other code is an error the device
 * reported itself. DQX_ErrorToString() gives the name of a code.
 */
///@{

/// Success.
#define DQXE_SUCCESS 0
/// Warning: not every frame fitted into the packet DQX_AddressesToMBFB() built.
#define DQXE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE 201
/// Warning: the debug log file could not be written.
#define DQXE_LOG_FILE_NOT_WRITABLE 202
/// Warning: the stream converts with nominal calibration constants, not the device's.
#define DQXE_USING_DEFAULT_CALIBRATION 203
/// Warning: no debug log file is open (for example while DQX_DEBUG_LOG_MODE is NEVER).
#define DQXE_LOG_FILE_NOT_OPEN 204
/// Modbus exception 1: illegal function.
#define DQXE_MB_ILLEGAL_FUNCTION 1201
/// Modbus exception 2: illegal data address.
#define DQXE_MB_ILLEGAL_DATA_ADDRESS 1202
/// Modbus exception 3: illegal data value.
#define DQXE_MB_ILLEGAL_DATA_VALUE 1203
/// Modbus exception 4: slave device failure.
#define DQXE_MB_SLAVE_DEVICE_FAILURE 1204
/// Modbus exception 5: acknowledge (the request takes long).
#define DQXE_MB_ACKNOWLEDGE 1205
/// Modbus exception 6: slave device busy.
#define DQXE_MB_SLAVE_DEVICE_BUSY 1206
/// Modbus exception 8: memory parity error.
#define DQXE_MB_MEMORY_PARITY_ERROR 1208
/// Modbus exception 10: gateway path unavailable.
#define DQXE_MB_GATEWAY_PATH_UNAVAILABLE 1210
/// Modbus exception 11: gateway target device failed to respond.
#define DQXE_MB_GATEWAY_TARGET_NO_RESPONSE 1211
/// An unexpected failure inside the library; also every call after the library was released.
#define DQXE_UNKNOWN_ERROR 1221
/// Not a device type of the library (see the DQX_dt codes), or not one the call accepts.
#define DQXE_INVALID_DEVICE_TYPE 1222
/// A value of another kind than the setting takes.
#define DQXE_CONFIG_VALUE_KIND_MISMATCH 1223
/// The handle is not that of an open device.
#define DQXE_HANDLE_NOT_OPEN 1224
/// The device has no stream: DQX_eStreamStart() has not been called for it.
#define DQXE_STREAM_NOT_INITIALIZED 1225
/// No device matched the open request.
#define DQXE_DEVICE_NOT_FOUND 1227
/// The stream-out channel is not set up for this call.
#define DQXE_STREAM_OUT_NOT_INITIALIZED 1228
/// The device is already open in this process.
#define DQXE_DEVICE_ALREADY_OPEN_IN_PROCESS 1229
/// The device is in use by another process.
#define DQXE_DEVICE_CLAIMED_ELSEWHERE 1230
/// A TCP connection could not be established within the open time-out.
#define DQXE_NETWORK_CONNECT_TIMEOUT 1231
/// A stream-out index other than 0 to 3.
#define DQXE_INVALID_STREAM_OUT_INDEX 1232
/// A network operation failed.
#define DQXE_NETWORK_ERROR 1233
/// A stream-out's scan rate lies more than 1 percent off the stream's resolved rate.
#define DQXE_SCAN_RATE_INCONSISTENT 1234
/// A USB device could not be opened.
#define DQXE_USB_OPEN_FAILED 1236
/// The device's lost link could not be re-established (yet); the library keeps trying.
#define DQXE_RECONNECT_FAILED 1239
/// The device was released to another process (open mode 3 of Internal_DQX_SetOpenMode()).
#define DQXE_DEVICE_RELEASED_TO_OTHER_PROCESS 1240
/// The USB support could not be initialised.
#define DQXE_USB_LIBRARY_INIT_FAILED 1241
/// V1 devices are not supported by this library.
#define DQXE_V1_NOT_SUPPORTED_BY_DQX 1243
/// V2 devices are not supported by this library.
#define DQXE_V2_NOT_SUPPORTED_BY_DQX 1246
/// VE5 devices are not supported by this library.
#define DQXE_VE5NOT_SUPPORTED_BY_DQX 1249
/// A register address outside 0 to 65535, or one the register map does not know.
#define DQXE_INVALID_ADDRESS 1250
/// Not a connection type of the library (see the DQX_ct codes), or not one the call can use.
#define DQXE_INVALID_CONNECTION_TYPE 1251
/// A frame direction other than DQX_READ or DQX_WRITE.
#define DQXE_INVALID_DIRECTION 1252
/// A packet that should be a feedback packet (Modbus function 76) is not one.
#define DQXE_INVALID_FEEDBACK_FUNCTION 1253
/// The length field of a stream packet does not match the packet.
#define DQXE_MODBUS_LENGTH_MISMATCH 1254
/// An argument or value outside what the call accepts.
#define DQXE_INVALID_VALUE 1255
/// A request was built with a protocol identifier other than 0 or 1.
#define DQXE_INVALID_PROTOCOL_ID 1256
/// A request was built with a transaction identifier outside 0 to 65535.
#define DQXE_INVALID_TRANSACTION_ID 1257
/// The stream-out values do not fit the library's queue or the device's buffer.
#define DQXE_STREAM_OUT_QUEUE_FULL 1258
/// Not a register data type (see DQX_UINT16 and the others), or not one the call accepts.
#define DQXE_INVALID_DATA_TYPE 1259
/// Memory could not be allocated.
#define DQXE_OUT_OF_MEMORY 1260
/// A packet could not be sent.
#define DQXE_PACKET_SEND_FAILED 1261
/// Only part of a packet could be sent.
#define DQXE_PACKET_PARTIALLY_SENT 1262
/// No response arrived within the time-out.
#define DQXE_NO_RESPONSE_BYTES 1263
/// A response of another length than expected arrived.
#define DQXE_INCORRECT_NUM_RESPONSE_BYTES 1264
/// An IP address identifier in a form the library cannot read.
#define DQXE_INVALID_IDENTIFIER_FORMAT 1265
/// A state or a packet the library does not handle, or a feature this version lacks.
#define DQXE_UNEXPECTED_CASE 1267
/// An index or a length beyond the data at hand, such as a response too short for its frames.
#define DQXE_INDEX_OUT_OF_RANGE 1268
/// A length the call cannot use, such as a string longer than DQX_STRING_MAX_SIZE.
#define DQXE_INVALID_LENGTH 1269
/// The device answered with a Modbus exception response.
#define DQXE_MODBUS_EXCEPTION_RESPONSE 1270
/// A maximum packet size below 12 bytes.
#define DQXE_MAX_BYTES_PER_PACKET_TOO_SMALL 1271
/// A pointer argument the call needs is null.
#define DQXE_NULL_POINTER 1272
/// An object the library needed internally was missing.
#define DQXE_NULL_OBJECT 1273
/// "localhost" is not accepted as an identifier.
#define DQXE_LOCALHOST_NOT_ALLOWED 1274
/// A device type text that names no device type.
#define DQXE_INVALID_DEVICE_TYPE_NAME 1275
/// A connection type text that names no connection type.
#define DQXE_INVALID_CONNECTION_TYPE_NAME 1276
/// An identifier that is no IP address, serial number or name, or a port outside 1 to 65535.
#define DQXE_INVALID_IDENTIFIER 1277
/// A frame of more than 255 registers, or a packet larger than the link carries.
#define DQXE_PACKET_SIZE_TOO_LARGE 1278
/// A response's transaction identifier does not match the request's.
#define DQXE_TRANSACTION_ID_ERR 1279
/// A response's protocol identifier does not match the request's.
#define DQXE_PROTOCOL_ID_MISMATCH 1280
/// A response's length field does not match the bytes received.
#define DQXE_LENGTH_MISMATCH 1281
/// A response's unit identifier does not match the request's.
#define DQXE_UNIT_ID_MISMATCH 1282
/// A response's function code does not match the request's.
#define DQXE_FUNCTION_CODE_MISMATCH 1283
/// A write response does not repeat the request's start address.
#define DQXE_ADDRESS_ECHO_MISMATCH 1284
/// A write response does not repeat the request's register count.
#define DQXE_QUANTITY_ECHO_MISMATCH 1285
/// A read response's byte count does not match the request.
#define DQXE_BYTE_COUNT_MISMATCH 1286
/// A configuration file could not be opened.
#define DQXE_FILE_OPEN_FAILED 1289
/// A configuration file is not valid, or some of its entries were rejected.
#define DQXE_CONFIG_PARSE_FAILED 1290
/// A frame without values (see DQX_ZERO_LENGTH_ARRAY_MODE).
#define DQXE_ZERO_LENGTH_ARRAY 1291
/// The constants file could not be opened.
#define DQXE_CONSTANTS_FILE_NOT_FOUND 1292
/// The constants file is not valid.
#define DQXE_INVALID_CONSTANTS_FILE 1293
/// A name the register map does not know (or an ambiguous scope), or a name that is too long.
#define DQXE_INVALID_NAME 1294
/// A port or pipe given with DQX_ctANY, which does not say which one it would be.
#define DQXE_OVERSPECIFIED_PORT 1296
/// A request that has no device to go to.
#define DQXE_INTENT_NOT_EXECUTABLE 1297
/// A device's attributes (type, serial number, firmware, packet size) could not be read.
#define DQXE_ATTRIBUTE_LOAD_FAILED 1298
/// A name that is not a setting of the kind the call reads or writes.
#define DQXE_UNKNOWN_CONFIG_NAME 1299
/// The device's error record does not belong to the request that failed.
#define DQXE_AUTO_ERROR_RETRIEVAL_MISMATCH 1300
/// The stream buffer overflowed: scans were not read as fast as they arrived.
#define DQXE_STREAM_BUFFER_FULL 1301
/// The stream could not be set up (an unknown channel range, an unusable resolved rate, ...).
#define DQXE_COULD_NOT_START_STREAM 1302
/// The stream, or the stream-out channel, has ended.
#define DQXE_STREAM_NOT_RUNNING 1303
/// The stream has not finished stopping.
#define DQXE_STREAM_NOT_DISABLED_YET 1304
/// A value the setting or the lookup does not allow, such as a time-out of 0.
#define DQXE_VALUE_NOT_ALLOWED 1305
/// Stream data did not arrive within the read's time-out.
#define DQXE_SYNCHRONIZATION_TIMEOUT 1306
/// The register needs newer firmware than the device has (see DQX_OLD_FIRMWARE_CHECK).
#define DQXE_OLD_FIRMWARE 1307
/// Not possible with this stream, such as reading from a stream of stream-out channels only.
#define DQXE_STREAM_OPERATION_NOT_SUPPORTED 1308
/// Fewer scans are buffered than the read needs (DQX_STREAM_SCANS_RETURN_ALL_OR_NONE).
#define DQXE_NOT_ENOUGH_STREAM_DATA 1309
/// A thermocouple temperature outside the range of its conversion.
#define DQXE_TC_TEMPERATURE_OUT_OF_RANGE 1310
/// A thermocouple voltage outside the range of its conversion.
#define DQXE_TC_VOLTAGE_OUT_OF_RANGE 1311
/// A string or byte register where a number is needed, or another type where a string is.
#define DQXE_STRING_TYPE_NOT_ALLOWED 1312
/// An info handle that is not held (never given out, or cleaned already).
#define DQXE_INFO_HANDLE_NOT_FOUND 1313
/// No device at all was found by an open of any device over any link.
#define DQXE_NO_DEVICES_FOUND 1314
/// An address file (such as DQX_AUTO_IPS_FILE) could not be opened or written.
#define DQXE_ADDRESS_FILE_OPEN_FAILED 1316
/// An address file holds an entry that cannot be read.
#define DQXE_ADDRESS_FILE_PARSE_FAILED 1317
/// An interval handle that is not held.
#define DQXE_INTERVAL_HANDLE_NOT_FOUND 1318
/// A lock shared between processes could not be opened: permission denied.
#define DQXE_NAMED_MUTEX_PERMISSION_DENIED 1319
/// A recovery marker arrived in place of a reading (see
/// DQX_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED); the stream has ended.
#define DQXE_STREAM_RECOVERY_MARKER_DETECTED 1320
/// Modbus exception responses are reported as 1200 plus the exception code.
#define DQXE_MB_EXCEPTION_BASE 1200
///@}

/* ------------------------------------------------------------------------
 * Library settings
 * ------------------------------------------------------------------------ */
/**
 * @name Library settings
 * Names of the library's settings.
 *
 * Numeric settings are read and written with DQX_ReadLibraryConfigS() and
 * DQX_WriteLibraryConfigS(); DQX_WriteLibraryConfigStringS() also accepts a decimal text, the
 * text "default" (restores the built-in default) or one of the symbolic values listed with the
 * setting. Boolean settings read as 0 or 1. Names are matched ignoring case; symbolic values
 * must match exactly. Text-valued items (file paths) are read and written with
 * DQX_ReadLibraryConfigStringS() and DQX_WriteLibraryConfigStringS(); for a path, "default"
 * means the platform's file in the data directory.
 *
 * The start-up file dqx_startup_configs.json in the data directory (see DQX_DATA_DIRECTORY) is
 * applied the first time the settings are used. DQX_LoadConfigurationFile() applies any file of
 * the same form:
 * @code{.json}
 * { "DQX_CONFIG_VALUES": [ { "DQX_DEBUG_LOG_MODE": "CONTINUOUS" },
 *                          { "DQX_STREAM_PORT": 702 } ] }
 * @endcode
 *
 * Every time-out is in milliseconds and must be above 0: 0 or less is refused with
 * DQXE_VALUE_NOT_ALLOWED (and a configuration file entry with it is rejected), since no
 * transfer may wait forever.
 */
///@{
/**
 * @brief Time-out for opening a device over TCP, in milliseconds (default 1000).
 *
 * Writing it with DQX_WriteLibraryConfigS() or DQX_WriteLibraryConfigStringS() also sets
 * DQX_ETHERNET_OPEN_TIMEOUT_MS and DQX_WIFI_OPEN_TIMEOUT_MS.
 */
#define DQX_OPEN_TCP_DEVICE_TIMEOUT_MS "DQX_OPEN_TCP_DEVICE_TIMEOUT_MS"
/**
 * @brief Time-out of one send or receive, in milliseconds (default 4000).
 *
 * Writing it with DQX_WriteLibraryConfigS() or DQX_WriteLibraryConfigStringS() also sets the
 * USB, Ethernet and WiFi send/receive time-outs (DQX_USB_SEND_RECEIVE_TIMEOUT_MS,
 * DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, DQX_WIFI_SEND_RECEIVE_TIMEOUT_MS).
 */
#define DQX_SEND_RECEIVE_TIMEOUT_MS "DQX_SEND_RECEIVE_TIMEOUT_MS"
/// Boolean, default 1: merge neighbouring frames of a request into one.
#define DQX_ALLOWS_AUTO_CONDENSE_ADDRESSES "DQX_ALLOWS_AUTO_CONDENSE_ADDRESSES"
/// Boolean, default 1: a request may go out in as many feedback packets as it needs.
#define DQX_ALLOWS_AUTO_MULTIPLE_FEEDBACKS "DQX_ALLOWS_AUTO_MULTIPLE_FEEDBACKS"
/**
 * @brief Boolean, default 1: remember the network addresses where devices were found.
 *
 * The addresses are kept in DQX_AUTO_IPS_FILE, so that later searches try them even where
 * broadcasts do not reach.
 */
#define DQX_AUTO_IPS "DQX_AUTO_IPS"
/// Boolean, default 1: reconnect a lost device only over the same kind of link.
#define DQX_AUTO_RECONNECT_STICKY_CONNECTION "DQX_AUTO_RECONNECT_STICKY_CONNECTION"
/**
 * @brief Boolean, default 1: reconnect a lost device only to a device of the same serial number.
 *
 * With 0, any device that matches the device's open request may take over its handle.
 */
#define DQX_AUTO_RECONNECT_STICKY_SERIAL "DQX_AUTO_RECONNECT_STICKY_SERIAL"
/// Milliseconds between the library's attempts to reconnect lost devices (default 500).
#define DQX_AUTO_RECONNECT_WAIT_MS "DQX_AUTO_RECONNECT_WAIT_MS"
/**
 * @brief Debug log records held between writes (default 4000, above 0).
 *
 * When the buffer is full, each new record overwrites the oldest.
 */
#define DQX_DEBUG_LOG_BUFFER_MAX_SIZE "DQX_DEBUG_LOG_BUFFER_MAX_SIZE"
/// Characters the debug log file holds before it starts over (default 50000).
#define DQX_DEBUG_LOG_FILE_MAX_SIZE "DQX_DEBUG_LOG_FILE_MAX_SIZE"
/**
 * @brief Lowest level written to the debug log (default 6, DQX_INFO).
 *
 * Symbolic values: the level names, with or without their prefix ("DQX_TRACE" or "TRACE").
 */
#define DQX_DEBUG_LOG_LEVEL "DQX_DEBUG_LOG_LEVEL"
/**
 * @brief When the debug log is written (default 1, NEVER).
 *
 * DQX_DEBUG_LOG_MODE_NEVER (1), DQX_DEBUG_LOG_MODE_CONTINUOUS (2) or
 * DQX_DEBUG_LOG_MODE_ON_ERROR (3), which writes only once an ERROR or FATAL record arrives;
 * symbolic values "NEVER", "CONTINUOUS", "ON_ERROR" and the full names. The log is written to
 * "dqx.log" in the data directory unless DQX_DEBUG_LOG_FILE names another file.
 */
#define DQX_DEBUG_LOG_MODE "DQX_DEBUG_LOG_MODE"
/// Boolean, default 1: annotate the packet dumps of the debug log.
#define DQX_DEBUG_LOG_SHOULD_INTERPRET_PACKETS "DQX_DEBUG_LOG_SHOULD_INTERPRET_PACKETS"
/// Wake-up interval of the debug log writer, in milliseconds (default 20).
#define DQX_DEBUG_LOG_SLEEP_TIME_MS "DQX_DEBUG_LOG_SLEEP_TIME_MS"
/// Boolean, default 1: searches also try the addresses of DQX_DEEP_SEARCH_FILE.
#define DQX_DEEP_SEARCH_ENABLED "DQX_DEEP_SEARCH_ENABLED"
/// Time-out for opening a device over Ethernet, in milliseconds (default 1000).
#define DQX_ETHERNET_OPEN_TIMEOUT_MS "DQX_ETHERNET_OPEN_TIMEOUT_MS"
/// Send/receive time-out over Ethernet, in milliseconds (default 2600).
#define DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS "DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS"
/**
 * @brief Clock of host interval timing (default 1, STEADY).
 *
 * DQX_INTERVAL_CLOCK_TYPE_STEADY (1) or DQX_INTERVAL_CLOCK_TYPE_SYSTEM (2); symbolic values
 * "STEADY", "SYSTEM" and the full names. Other values are refused with DQXE_INVALID_VALUE.
 */
#define DQX_INTERVAL_CLOCK_TYPE "DQX_INTERVAL_CLOCK_TYPE"
/// How many times a search sends its discovery requests over Ethernet (default 2).
#define DQX_LISTALL_NUM_ATTEMPTS_ETHERNET "DQX_LISTALL_NUM_ATTEMPTS_ETHERNET"
/// How many times a search sends its discovery requests over WiFi (default 2).
#define DQX_LISTALL_NUM_ATTEMPTS_WIFI "DQX_LISTALL_NUM_ATTEMPTS_WIFI"
/// Boolean, default 1: search Ethernet on a thread of its own, alongside the other links.
#define DQX_LISTALL_THREADED_ETHERNET "DQX_LISTALL_THREADED_ETHERNET"
/// Boolean, default 1: search USB on a thread of its own, alongside the other links.
#define DQX_LISTALL_THREADED_USB "DQX_LISTALL_THREADED_USB"
/// Boolean, default 1: search WiFi on a thread of its own, alongside the other links.
#define DQX_LISTALL_THREADED_WIFI "DQX_LISTALL_THREADED_WIFI"
/// How long a search waits for Ethernet devices to answer, in milliseconds (default 900).
#define DQX_LISTALL_TIMEOUT_MS_ETHERNET "DQX_LISTALL_TIMEOUT_MS_ETHERNET"
/// How long a search waits for WiFi devices to answer, in milliseconds (default 1000).
#define DQX_LISTALL_TIMEOUT_MS_WIFI "DQX_LISTALL_TIMEOUT_MS_WIFI"
/// Boolean, default 1: the list calls search Ethernet by UDP broadcast (0: by TCP).
#define DQX_LISTALL_UDP_ETHERNET "DQX_LISTALL_UDP_ETHERNET"
/// Boolean, default 1: the list calls search WiFi by UDP broadcast (0: by TCP).
#define DQX_LISTALL_UDP_WIFI "DQX_LISTALL_UDP_WIFI"
/**
 * @brief Largest packet used with a device, in bytes (default 2147483647: no limit).
 *
 * Applied when a device is opened: a device whose own maximum packet size is larger is used
 * with this one instead.
 */
#define DQX_LIMIT_NUM_BYTES_PER_PACKET "DQX_LIMIT_NUM_BYTES_PER_PACKET"
/// Boolean, default 1: refuse registers newer than the device's firmware (DQXE_OLD_FIRMWARE).
#define DQX_OLD_FIRMWARE_CHECK "DQX_OLD_FIRMWARE_CHECK"
/// Boolean, default 1: read again after a reply with a stale transaction identifier.
#define DQX_RETRY_ON_TRANSACTION_ID_MISMATCH "DQX_RETRY_ON_TRANSACTION_ID_MISMATCH"
/**
 * Port of the heartbeat that coordinates processes sharing devices (default 50051). One
 * process, the first to start the coordination, serves it on 127.0.0.1; the others call it
 * every two seconds, and one of them takes over when that process ends. A new port applies
 * from the next attempt to serve it.
 */
#define DQX_RPC_HEARTBEAT_PORT "DQX_RPC_HEARTBEAT_PORT"
/**
 * Boolean, default 1: coordinate with the other processes on this computer that use the
 * library. The coordination starts with the first search; when a USB open finds the device
 * held by another process, that process is asked to let it go, which it does for devices it
 * set to open mode 3 (Internal_DQX_SetOpenMode()). Otherwise the open fails with
 * DQXE_DEVICE_CLAIMED_ELSEWHERE, and the failure report names the holding process. Every
 * part of it listens on 127.0.0.1 only. Writing 0 stops it, writing 1 starts it again.
 */
#define DQX_RPC_ENABLE "DQX_RPC_ENABLE"
/**
 * Time-out of the coordination with other processes, in milliseconds (default 1000): the
 * longest a USB open waits for another process to let a device go, and the time-out of
 * each heartbeat.
 */
#define DQX_RPC_TIMEOUT_MS "DQX_RPC_TIMEOUT_MS"
/// Boolean, default 1: searches also broadcast to 255.255.255.255, not only to each interface.
#define DQX_SCAN_INADDR_BROADCAST_ENABLED "DQX_SCAN_INADDR_BROADCAST_ENABLED"
/// Boolean, default 0: streams return the raw readings instead of volts; read at each start.
#define DQX_STREAM_AIN_BINARY "DQX_STREAM_AIN_BINARY"
/**
 * @brief Boolean, default 0: whether a recovery marker in a stream is an error.
 *
 * With 0, the marker (0xFFFF) in the first channel of a scan, where that channel is not an
 * analog input, ends the stream with DQXE_STREAM_RECOVERY_MARKER_DETECTED. With 1, a scan whose
 * first value is the marker reads as a skipped scan (DQX_DUMMY_VALUE).
 */
#define DQX_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED \
    "DQX_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED"
/**
 * @brief Boolean, default 1: fill in the scans a device skipped.
 *
 * With 1, the scans a device skipped while recovering from a full buffer are inserted as scans
 * of DQX_DUMMY_VALUE, so that the stream keeps its timing.
 */
#define DQX_STREAM_AUTO_RECOVERY "DQX_STREAM_AUTO_RECOVERY"
/**
 * @brief Seconds of scans the library buffers for a stream (default 20).
 *
 * The buffer never holds less than two reads of ScansPerRead scans, however few seconds are set.
 */
#define DQX_STREAM_BUFFER_MAX_NUM_SECONDS "DQX_STREAM_BUFFER_MAX_NUM_SECONDS"
/// Seconds of values the library queue of a stream-out channel holds at its scan rate (default 20).
#define DQX_STREAM_OUT_BUFFER_MAX_NUM_SECONDS "DQX_STREAM_OUT_BUFFER_MAX_NUM_SECONDS"
/**
 * @brief Bytes of device buffer a stream-out channel allocates (default 16384, at least 4).
 *
 * Each value takes 2 bytes.
 */
#define DQX_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES \
    "DQX_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES"
/// Attempts to read a device's calibration constants when a stream starts (default 10).
#define DQX_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS "DQX_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS"
/**
 * Boolean, default 0: a K5 streams AIN14, its temperature sensor, as a temperature; read at
 * each start.
 */
#define DQX_STREAM_CONVERT_AIN14 "DQX_STREAM_CONVERT_AIN14"
/// Microseconds a stream receiver waits for more bytes (default 0: half the time of a packet).
#define DQX_STREAM_BYTES_WAIT_INCREMENT "DQX_STREAM_BYTES_WAIT_INCREMENT"
/// Shortest wait of a stream read for its scans, in microseconds (default 0: 400).
#define DQX_STREAM_MINIMAL_US_PER_READ "DQX_STREAM_MINIMAL_US_PER_READ"
/// TCP port of a device's stream connection (default 702).
#define DQX_STREAM_PORT "DQX_STREAM_PORT"
/// Receive buffer of a stream's TCP connection, in bytes (default 0: keep the system's size).
#define DQX_STREAM_TCP_RECEIVE_BUFFER_SIZE "DQX_STREAM_TCP_RECEIVE_BUFFER_SIZE"
/**
 * @brief How a stream's receive time-out is set (default 1, CALCULATED).
 *
 * DQX_STREAM_RECEIVE_TIMEOUT_MODE_CALCULATED (1) derives it from the scan rate;
 * DQX_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL (2) takes DQX_STREAM_RECEIVE_TIMEOUT_MS. Writing
 * DQX_STREAM_RECEIVE_TIMEOUT_MS with DQX_WriteLibraryConfigS() or
 * DQX_WriteLibraryConfigStringS() selects MANUAL.
 */
#define DQX_STREAM_RECEIVE_TIMEOUT_MODE "DQX_STREAM_RECEIVE_TIMEOUT_MODE"
/**
 * @brief A stream's receive time-out in MANUAL mode, in milliseconds (default 20000).
 *
 * 0 waits without a limit, in steps of 1000 / DQX_STREAM_TRANSFERS_PER_SECOND milliseconds
 * (or two packets' time when that is longer).
 */
#define DQX_STREAM_RECEIVE_TIMEOUT_MS "DQX_STREAM_RECEIVE_TIMEOUT_MS"
/**
 * @brief What DQX_eStreamRead() does when fewer scans are buffered than it needs (default 1).
 *
 * DQX_STREAM_SCANS_RETURN_ALL (1) waits for them; DQX_STREAM_SCANS_RETURN_ALL_OR_NONE (2)
 * returns DQXE_NOT_ENOUGH_STREAM_DATA at once. Streams started afterwards use the new value.
 */
#define DQX_STREAM_SCANS_RETURN "DQX_STREAM_SCANS_RETURN"
/// Number, default 1.0005: pacing factor of streams that ask for each packet (WiFi).
#define DQX_STREAM_SLEEP_FACTOR "DQX_STREAM_SLEEP_FACTOR"
/// Transfers per second that set the steps of an unlimited receive wait (default 25, above 0).
#define DQX_STREAM_TRANSFERS_PER_SECOND "DQX_STREAM_TRANSFERS_PER_SECOND"
/// 1 (default, DQX_STREAM_THREADS_PRIORITY_AUTO_ELEVATED): run stream threads at raised priority.
#define DQX_STREAM_THREADS_PRIORITY_MODE "DQX_STREAM_THREADS_PRIORITY_MODE"
/// 1 (default, DQX_STREAM_PROCESS_PRIORITY_ELEVATED): raise the process priority while streaming.
#define DQX_STREAM_PROCESS_PRIORITY_MODE "DQX_STREAM_PROCESS_PRIORITY_MODE"
/// Boolean, default 1: searches for a K5 over WiFi begin by TCP (1, "TCP") or by UDP (0, "UDP").
#define DQX_USE_TCP_INIT_FOR_K5_WIFI_TCP "DQX_USE_TCP_INIT_FOR_K5_WIFI_TCP"
/// Time-out for opening a device over USB, in milliseconds (default 1000).
#define DQX_USB_OPEN_TIMEOUT_MS "DQX_USB_OPEN_TIMEOUT_MS"
/// Send/receive time-out over USB, in milliseconds (default 2600).
#define DQX_USB_SEND_RECEIVE_TIMEOUT_MS "DQX_USB_SEND_RECEIVE_TIMEOUT_MS"
/// Time-out for opening a device over WiFi, in milliseconds (default 1000).
#define DQX_WIFI_OPEN_TIMEOUT_MS "DQX_WIFI_OPEN_TIMEOUT_MS"
/// Send/receive time-out over WiFi, in milliseconds (default 4000).
#define DQX_WIFI_SEND_RECEIVE_TIMEOUT_MS "DQX_WIFI_SEND_RECEIVE_TIMEOUT_MS"
/**
 * @brief What a register request whose frames hold no values does (default 1).
 *
 * DQX_ZERO_LENGTH_ARRAY_ERROR (1) refuses it with DQXE_ZERO_LENGTH_ARRAY;
 * DQX_ZERO_LENGTH_ARRAY_IGNORE_OPERATION (2) sends nothing and returns 0 when every frame of
 * the request is empty.
 */
#define DQX_ZERO_LENGTH_ARRAY_MODE "DQX_ZERO_LENGTH_ARRAY_MODE"
/**
 * @brief Text item: the file the register map is loaded from.
 *
 * "default": dqx_constants.json in the data directory. Writing it loads the file at once.
 */
#define DQX_MODBUS_MAP_CONSTANTS_FILE "DQX_MODBUS_MAP_CONSTANTS_FILE"
/**
 * @brief Text item: the file the error names are loaded from.
 *
 * "default": dqx_constants.json in the data directory. Writing it loads the file at once.
 */
#define DQX_ERROR_CONSTANTS_FILE "DQX_ERROR_CONSTANTS_FILE"
/**
 * @brief Text item, write only: loads the register map and the error names from one file.
 *
 * As DQX_LoadConstantsFromFile().
 */
#define DQX_CONSTANTS_FILE "DQX_CONSTANTS_FILE"
/**
 * @brief Text item: the debug log file.
 *
 * "default": dqx.log in the data directory. The log writer opens it at its next write.
 */
#define DQX_DEBUG_LOG_FILE "DQX_DEBUG_LOG_FILE"
/**
 * @brief Text item: a file of IP addresses that searches also try.
 *
 * The same item as DQX_SPECIFIC_IPS_FILE; "default" names dqx_specific_ips.config in the data
 * directory.
 */
#define DQX_SPECIAL_ADDRESSES_FILE "DQX_SPECIAL_ADDRESSES_FILE"
/// Text item: the same as DQX_SPECIAL_ADDRESSES_FILE.
#define DQX_SPECIFIC_IPS_FILE "DQX_SPECIFIC_IPS_FILE"
/// Text item, read only: what loading DQX_SPECIAL_ADDRESSES_FILE yielded.
#define DQX_SPECIAL_ADDRESSES_STATUS "DQX_SPECIAL_ADDRESSES_STATUS"
/**
 * @brief Text item: the file where the addresses of devices found are remembered.
 *
 * See DQX_AUTO_IPS. The file is shared by every process of the machine; "default" names
 * dqx_auto_ips.json in the data directory.
 */
#define DQX_AUTO_IPS_FILE "DQX_AUTO_IPS_FILE"
/**
 * @brief Text item of configuration files only: a file of addresses for deep searches.
 *
 * "default" names dqx_deep_search.config in the data directory.
 */
#define DQX_DEEP_SEARCH_FILE "DQX_DEEP_SEARCH_FILE"
/// Read only: the library version, 1.21 (DQX_VERSION), read with DQX_ReadLibraryConfigS().
#define DQX_LIBRARY_VERSION "DQX_LIBRARY_VERSION"
///@}

/**
 * @name Symbolic setting values
 * Values of the settings of the same prefix. DQX_WriteLibraryConfigStringS() and configuration
 * files also accept them by name.
 */
///@{

/// DQX_DEBUG_LOG_MODE: never write the debug log.
#define DQX_DEBUG_LOG_MODE_NEVER 1
/// DQX_DEBUG_LOG_MODE: write every record.
#define DQX_DEBUG_LOG_MODE_CONTINUOUS 2
/// DQX_DEBUG_LOG_MODE: start writing once an ERROR or FATAL record arrives.
#define DQX_DEBUG_LOG_MODE_ON_ERROR 3
/// DQX_INTERVAL_CLOCK_TYPE: a steady (monotonic) clock.
#define DQX_INTERVAL_CLOCK_TYPE_STEADY 1
/// DQX_INTERVAL_CLOCK_TYPE: the system (wall) clock.
#define DQX_INTERVAL_CLOCK_TYPE_SYSTEM 2
/// DQX_STREAM_RECEIVE_TIMEOUT_MODE: derive the time-out from the scan rate.
#define DQX_STREAM_RECEIVE_TIMEOUT_MODE_CALCULATED 1
/// DQX_STREAM_RECEIVE_TIMEOUT_MODE: use DQX_STREAM_RECEIVE_TIMEOUT_MS.
#define DQX_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL 2
/// DQX_STREAM_SCANS_RETURN: a read waits for all the scans it needs.
#define DQX_STREAM_SCANS_RETURN_ALL 1
/// DQX_STREAM_SCANS_RETURN: a read returns all the scans it needs or none.
#define DQX_STREAM_SCANS_RETURN_ALL_OR_NONE 2
/// DQX_STREAM_THREADS_PRIORITY_MODE: run the stream threads at raised priority.
#define DQX_STREAM_THREADS_PRIORITY_AUTO_ELEVATED 1
/// DQX_STREAM_PROCESS_PRIORITY_MODE: raise the process priority while a stream runs.
#define DQX_STREAM_PROCESS_PRIORITY_ELEVATED 1
/// DQX_ZERO_LENGTH_ARRAY_MODE: refuse frames without values (DQXE_ZERO_LENGTH_ARRAY).
#define DQX_ZERO_LENGTH_ARRAY_ERROR 1
/// DQX_ZERO_LENGTH_ARRAY_MODE: do nothing when every frame of a request is empty.
#define DQX_ZERO_LENGTH_ARRAY_IGNORE_OPERATION 2
///@}

/* ------------------------------------------------------------------------
 * Settings
 * ------------------------------------------------------------------------ */
/** @name Settings */
///@{

/**
 * @brief Writes a numeric setting.
 *
 * Booleans take 0 for false and anything else for true; integers are truncated toward zero
 * (for a boolean setting too, so that 0.5 writes false). See the settings names
 * (DQX_STREAM_PORT and the others) for each setting's meaning, default and limits.
 *
 * @param Parameter The setting's name, matched ignoring case. Must not be null.
 * @param Value The new value.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_UNKNOWN_CONFIG_NAME for a name that is not a
 *         numeric setting, DQXE_VALUE_NOT_ALLOWED for a time-out (or another setting that must
 *         be above 0) of 0 or less, DQXE_INVALID_VALUE for a value the setting refuses,
 *         DQXE_NULL_POINTER.
 */
DQX_API int DQX_WriteLibraryConfigS(const char* Parameter, double Value);

/**
 * @brief Writes a setting from text.
 *
 * The text is, in the order tried: the value of a text-valued item (a file path), a symbolic
 * value of the setting (such as "CONTINUOUS" for DQX_DEBUG_LOG_MODE), "default" (in any letter
 * case; restores the built-in default), or a decimal number, written as by
 * DQX_WriteLibraryConfigS(). Writing DQX_MODBUS_MAP_CONSTANTS_FILE, DQX_ERROR_CONSTANTS_FILE or
 * DQX_CONSTANTS_FILE loads the file at once.
 *
 * @param Parameter The setting's or the item's name. Must not be null.
 * @param String The value as text. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_UNKNOWN_CONFIG_NAME for a name that is no
 *         setting, or a text that is no value of it; DQXE_VALUE_NOT_ALLOWED; the codes of
 *         loading a constants file (DQXE_CONSTANTS_FILE_NOT_FOUND,
 *         DQXE_INVALID_CONSTANTS_FILE); DQXE_NULL_POINTER.
 */
DQX_API int DQX_WriteLibraryConfigStringS(const char* Parameter, const char* String);

/**
 * @brief Reads a numeric setting as a double (booleans as 0.0 or 1.0).
 *
 * DQX_LIBRARY_VERSION reads as the library version (DQX_VERSION).
 *
 * @param Parameter The setting's name, matched ignoring case. Must not be null.
 * @param[out] Value Receives the value. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_UNKNOWN_CONFIG_NAME for a name that is not a
 *         numeric setting, DQXE_NULL_POINTER.
 */
DQX_API int DQX_ReadLibraryConfigS(const char* Parameter, double* Value);

/**
 * @brief Reads a text-valued item (a file path or its status).
 *
 * The items that can be read are DQX_MODBUS_MAP_CONSTANTS_FILE and DQX_ERROR_CONSTANTS_FILE
 * (the file in effect), DQX_DEBUG_LOG_FILE, DQX_SPECIAL_ADDRESSES_FILE (or
 * DQX_SPECIFIC_IPS_FILE), DQX_SPECIAL_ADDRESSES_STATUS and DQX_AUTO_IPS_FILE.
 *
 * @param Parameter The item's name, matched ignoring case. Must not be null.
 * @param[out] String Receives the text and a zero byte; it must hold DQX_CONFIG_STRING_SIZE
 *             (256) bytes. Longer texts are cut to 255 characters. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_UNKNOWN_CONFIG_NAME for a name that is no
 *         readable text item, DQXE_NULL_POINTER.
 */
DQX_API int DQX_ReadLibraryConfigStringS(const char* Parameter, char* String);

/**
 * @brief Applies a configuration file.
 *
 * The file has the form of the start-up file (see the library settings): an object whose
 * "DQX_CONFIG_VALUES" member is an array of one-member objects, each a setting's or an item's
 * name and its value (a number, a boolean, a symbolic value, "default" or a path).
 *
 * @param FileName Path of the file; "default" names the start-up file
 *                 (dqx_startup_configs.json in the data directory). Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_FILE_OPEN_FAILED when the file cannot be
 *         opened, DQXE_CONFIG_PARSE_FAILED when it is not valid or entries were rejected
 *         (entries that were accepted stay in effect; DQX_ErrorToString() tells which were
 *         rejected), DQXE_NULL_POINTER.
 */
DQX_API int DQX_LoadConfigurationFile(const char* FileName);

///@}

/* ------------------------------------------------------------------------
 * Debug log
 * ------------------------------------------------------------------------ */
/** @name Debug log */
///@{

/**
 * @brief Queues a message for the debug log at the given level.
 *
 * The message is written by the log's writer thread, if DQX_DEBUG_LOG_MODE lets the log be
 * written and Level is not below DQX_DEBUG_LOG_LEVEL; the call never waits for the disk.
 *
 * @param Level The record's level, one of the debug log levels (DQX_USER for the
 *              application's own messages).
 * @param String The message. Must not be null.
 * @return 0 when the log file was usable at the last write, DQXE_LOG_FILE_NOT_WRITABLE (202)
 *         when it could not be written, or DQXE_LOG_FILE_NOT_OPEN (204) when no file is open
 *         (for example while DQX_DEBUG_LOG_MODE is NEVER); DQXE_NULL_POINTER.
 */
DQX_API int DQX_Log(int Level, const char* String);

/**
 * @brief Empties the open debug log file.
 *
 * @return 0 (DQXE_SUCCESS), or DQXE_LOG_FILE_NOT_WRITABLE (202) or DQXE_LOG_FILE_NOT_OPEN (204)
 *         as DQX_Log() returns them; nothing is emptied then.
 */
DQX_API int DQX_ResetLog(void);

///@}

/* ------------------------------------------------------------------------
 * Devices: open, close, information
 * ------------------------------------------------------------------------ */
/**
 * @brief Called with the device's handle after its lost link was re-established.
 *
 * Register it with DQX_RegisterDeviceReconnectCallback(). It runs on whichever thread
 * re-established the link: the library's reconnect thread, or the thread of a call that used
 * the device or found it again in a search. Its return value is not used.
 *
 * @param Handle The handle of the device whose link is back.
 */
typedef int (*DQX_ReconnectCallback)(int Handle);

/** @name Devices: open, close, information */
///@{

/**
 * @brief Opens a device.
 *
 * Searches the links the connection type allows for a device that matches and opens it.
 * Opening a device that is already open returns its handle. An identifier may end in ":port"
 * (a TCP or UDP port, 1 to 65535) or, over USB, ":pipe"; not with DQX_ctANY.
 *
 * @param DeviceType A device type (DQX_dtANY, DQX_dtK5, ...).
 * @param ConnectionType A connection type (DQX_ctANY, DQX_ctUSB, DQX_ctETHERNET, ...).
 * @param Identifier An IP address (optionally with ":port"), a serial number, a device name,
 *                   "ANY" (null and "" also mean any device), or DQX_DEMO_MODE for the
 *                   software-only demo device.
 * @param[out] Handle Receives the device's handle. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code, among them DQXE_DEVICE_NOT_FOUND,
 *         DQXE_NO_DEVICES_FOUND (nothing found at all for any device over any link),
 *         DQXE_DEVICE_CLAIMED_ELSEWHERE, DQXE_ATTRIBUTE_LOAD_FAILED,
 *         DQXE_V1_NOT_SUPPORTED_BY_DQX (and the V2 and VE5 codes), DQXE_INVALID_DEVICE_TYPE,
 *         DQXE_INVALID_CONNECTION_TYPE, DQXE_INVALID_IDENTIFIER, DQXE_OVERSPECIFIED_PORT,
 *         DQXE_LOCALHOST_NOT_ALLOWED, DQXE_NULL_POINTER.
 */
DQX_API int DQX_Open(int DeviceType, int ConnectionType, const char* Identifier, int* Handle);

/**
 * @brief Opens a device, with the types as text.
 *
 * As DQX_Open(). The texts are matched ignoring case; "" means any.
 *
 * @param DeviceType The device type as text: "K5", "DQX_dtK5" or "7". Must not be null.
 * @param ConnectionType The connection type as text: "ETHERNET", "DQX_ctETHERNET" or "3".
 *                       Must not be null.
 * @param Identifier As for DQX_Open().
 * @param[out] Handle Receives the device's handle. Must not be null.
 * @return As DQX_Open(); also DQXE_INVALID_DEVICE_TYPE_NAME and
 *         DQXE_INVALID_CONNECTION_TYPE_NAME for texts that name no type.
 */
DQX_API int DQX_OpenS(const char* DeviceType, const char* ConnectionType, const char* Identifier,
                      int* Handle);

/**
 * @brief Closes a device.
 *
 * Stops the device's stream and stream-out channels, closes its link and releases the handle.
 *
 * @param Handle The device's handle.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_HANDLE_NOT_OPEN.
 */
DQX_API int DQX_Close(int Handle);

/**
 * @brief Closes every open device, and stops reconnecting lost ones.
 *
 * @return 0 (DQXE_SUCCESS), or the error of the last device that could not be closed cleanly.
 */
DQX_API int DQX_CloseAll(void);

/**
 * @brief Describes an open device.
 *
 * Every output may be null and is then skipped.
 *
 * @param Handle The device's handle.
 * @param[out] DeviceType Receives the device type (a DQX_dt code; -4 for the demo device).
 * @param[out] ConnectionType Receives the connection type of the link (DQX_ctUSB,
 *             DQX_ctETHERNET, DQX_ctWIFI_UDP, ...).
 * @param[out] SerialNumber Receives the serial number.
 * @param[out] IPAddress Receives the IP address in host order (first octet most significant),
 *             0 for USB; DQX_NumberToIP() turns it into text.
 * @param[out] Port Receives the TCP or UDP port, or the pipe for USB.
 * @param[out] MaxBytesPerMB Receives the largest packet the library uses with the device, in
 *             bytes.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_HANDLE_NOT_OPEN.
 */
DQX_API int DQX_GetHandleInfo(int Handle, int* DeviceType, int* ConnectionType, int* SerialNumber,
                              int* IPAddress, int* Port, int* MaxBytesPerMB);

/**
 * @brief Frees a text returned with an info handle.
 *
 * The text's pointer is invalid afterwards.
 *
 * @param InfoHandle The info handle; 0 does nothing.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INFO_HANDLE_NOT_FOUND.
 */
DQX_API int DQX_CleanInfo(int InfoHandle);

/**
 * @brief Returns the status of the last load of the specific-IPs file as JSON text.
 *
 * The text is one line: {"errorCode": code, "IPs": [accepted addresses], "invalidIPs":
 * [rejected lines], "filePath": path read, "message": text}. The same text can be read as the
 * text setting DQX_SPECIAL_ADDRESSES_STATUS.
 *
 * @param[out] InfoHandle Receives the text's info handle; free it with DQX_CleanInfo(). Must
 *             not be null.
 * @param[out] Info Receives the text, valid until DQX_CleanInfo(InfoHandle). Must not be null.
 * @return The status's error code, the handle and text being written in every case: 0
 *         (DQXE_SUCCESS), DQXE_CONFIG_PARSE_FAILED when some lines were rejected,
 *         DQXE_FILE_OPEN_FAILED when the file could not be opened; DQXE_NULL_POINTER.
 */
DQX_API int DQX_GetSpecificIPsInfo(int* InfoHandle, const char** Info);

/**
 * @brief Returns the status of the last load of the deep-search file as JSON text.
 *
 * The text has the form described for DQX_GetSpecificIPsInfo(); "IPs" holds every address the
 * ranges expanded to.
 *
 * @param[out] InfoHandle Receives the text's info handle; free it with DQX_CleanInfo(). Must
 *             not be null.
 * @param[out] Info Receives the text, valid until DQX_CleanInfo(InfoHandle). Must not be null.
 * @return As DQX_GetSpecificIPsInfo().
 */
DQX_API int DQX_GetDeepSearchInfo(int* InfoHandle, const char** Info);

/**
 * @brief Registers the function called after the device's lost link was re-established.
 *
 * A device has one callback; registering another replaces it.
 *
 * @param Handle The device's handle.
 * @param Callback The function; null removes the one registered.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_HANDLE_NOT_OPEN.
 */
DQX_API int DQX_RegisterDeviceReconnectCallback(int Handle, DQX_ReconnectCallback Callback);

/**
 * @brief Lists the devices that match (at most 128).
 *
 * Devices are opened only far enough to read their attributes; open devices are listed as
 * well. Lists broadcast on every local network interface. Each output array may be null and
 * is then skipped; otherwise it must hold 128 entries.
 *
 * @param DeviceType A device type (DQX_dtANY, DQX_dtK5, ...).
 * @param ConnectionType A connection type (DQX_ctANY, DQX_ctUSB, DQX_ctETHERNET_UDP, ...).
 * @param[out] NumFound Receives the number of devices listed. Must not be null.
 * @param[out] aDeviceTypes Receives each device's type.
 * @param[out] aConnectionTypes Receives each device's link, reported as the medium: 1 USB,
 *             3 Ethernet, 4 WiFi.
 * @param[out] aSerialNumbers Receives each device's serial number.
 * @param[out] aIPAddresses Receives each device's IP address in host order, 0 for USB.
 * @return 0 (DQXE_SUCCESS), also when nothing was found (NumFound is then 0); when devices
 *         were found but none could be listed, the reason, such as
 *         DQXE_DEVICE_CLAIMED_ELSEWHERE, DQXE_ATTRIBUTE_LOAD_FAILED or
 *         DQXE_V1_NOT_SUPPORTED_BY_DQX; DQXE_INVALID_DEVICE_TYPE,
 *         DQXE_INVALID_CONNECTION_TYPE, DQXE_NULL_POINTER.
 */
DQX_API int DQX_ListAll(int DeviceType, int ConnectionType, int* NumFound, int* aDeviceTypes,
                        int* aConnectionTypes, int* aSerialNumbers, int* aIPAddresses);

/**
 * @brief Lists the devices that match, with the types as text.
 *
 * As DQX_ListAll(); the texts are those of DQX_OpenS().
 *
 * @param DeviceType The device type as text ("K5", "DQX_dtK5", "7", "ANY"). Must not be null.
 * @param ConnectionType The connection type as text ("USB", "ETHERNET", "ANY", ...). Must not
 *                       be null.
 * @param[out] NumFound Receives the number of devices listed. Must not be null.
 * @param[out] aDeviceTypes As for DQX_ListAll() (128 entries, or null).
 * @param[out] aConnectionTypes As for DQX_ListAll() (128 entries, or null).
 * @param[out] aSerialNumbers As for DQX_ListAll() (128 entries, or null).
 * @param[out] aIPAddresses As for DQX_ListAll() (128 entries, or null).
 * @return As DQX_ListAll(); also DQXE_INVALID_DEVICE_TYPE_NAME and
 *         DQXE_INVALID_CONNECTION_TYPE_NAME.
 */
DQX_API int DQX_ListAllS(const char* DeviceType, const char* ConnectionType, int* NumFound,
                         int* aDeviceTypes, int* aConnectionTypes, int* aSerialNumbers,
                         int* aIPAddresses);

/**
 * @brief Lists the devices that match, up to a maximum of the caller's, and reads registers
 *        from each.
 *
 * As DQX_ListAll(); also reads the registers given from every device found, in one request,
 * and writes their bytes (big-endian, as on the wire) to aBytes, device after device. A device
 * whose registers cannot be read is left out of the list.
 *
 * @param DeviceType A device type (DQX_dtANY, DQX_dtK5, ...).
 * @param ConnectionType A connection type (DQX_ctANY, DQX_ctUSB, ...).
 * @param NumAddresses Number of register ranges to read from each device; 0 reads none.
 * @param aAddresses Start address of each range (NumAddresses entries).
 * @param aNumRegs Registers in each range, 1 to 255 (NumAddresses entries).
 * @param MaxNumFound Most devices to list; the output arrays hold this many entries.
 * @param[out] NumFound Receives the number of devices listed. Must not be null.
 * @param[out] aDeviceTypes Receives each device's type, or null.
 * @param[out] aConnectionTypes Receives each device's medium (1 USB, 3 Ethernet, 4 WiFi), or
 *             null.
 * @param[out] aSerialNumbers Receives each device's serial number, or null.
 * @param[out] aIPAddresses Receives each device's IP address in host order, or null.
 * @param[out] aBytes Receives the registers' bytes: for each device, 2 bytes per register of
 *             every range in turn; it must hold MaxNumFound times that many bytes.
 * @return As DQX_ListAll(); also DQXE_INVALID_VALUE for a register count outside 1 to 255, and
 *         DQXE_NULL_POINTER when NumAddresses is above 0 and aAddresses, aNumRegs or aBytes
 *         is null.
 */
DQX_API int DQX_ListAllExtended(int DeviceType, int ConnectionType, int NumAddresses,
                                const int* aAddresses, const int* aNumRegs, int MaxNumFound,
                                int* NumFound, int* aDeviceTypes, int* aConnectionTypes,
                                int* aSerialNumbers, int* aIPAddresses, unsigned char* aBytes);

/**
 * @brief Opens every device that matches (at most 128); for the library's own tools.
 *
 * @param DeviceType A device type (DQX_dtANY, DQX_dtK5, ...).
 * @param ConnectionType A connection type (DQX_ctANY, DQX_ctUSB, ...).
 * @param[out] NumOpened Receives the number of devices opened. Must not be null.
 * @param[out] aHandles Receives their handles; it must hold 128 entries. Must not be null.
 * @param[out] NumErrors Receives the number of failures the search met, or null.
 * @param[out] InfoHandle With Info: receives the info handle of a JSON report of the search
 *             (its failures and the devices returned); free it with DQX_CleanInfo(). May be
 *             null.
 * @param[out] Info With InfoHandle: receives the report's text, valid until
 *             DQX_CleanInfo(InfoHandle). May be null.
 * @return 0 (DQXE_SUCCESS), also when nothing was opened; DQXE_INVALID_DEVICE_TYPE,
 *         DQXE_INVALID_CONNECTION_TYPE, DQXE_NULL_POINTER.
 */
DQX_API int Internal_DQX_OpenAll(int DeviceType, int ConnectionType, int* NumOpened, int* aHandles,
                                 int* NumErrors, int* InfoHandle, const char** Info);

/**
 * @brief Lists the handles of the open devices as JSON text; for the library's own tools.
 *
 * The text has the form {"handles": [1, 2]}.
 *
 * @param[out] InfoHandle Receives the text's info handle; free it with DQX_CleanInfo(). Must
 *             not be null.
 * @param[out] Info Receives the text, valid until DQX_CleanInfo(InfoHandle). Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_NULL_POINTER.
 */
DQX_API int Internal_DQX_GetHandles(int* InfoHandle, const char** Info);

/**
 * @brief Sets how the device is shared with other processes; for the library's own tools.
 *
 * @param Handle The device's handle.
 * @param Mode 1 keeps the device; 3 lets another process that asks for it (see
 *             DQX_RPC_ENABLE) take it once no call runs on it: its stream is stopped, its
 *             link closed, and its calls then return DQXE_DEVICE_RELEASED_TO_OTHER_PROCESS
 *             until it is closed. The handle stays open.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_VALUE for another mode,
 *         DQXE_HANDLE_NOT_OPEN.
 */
DQX_API int Internal_DQX_SetOpenMode(int Handle, int Mode);

///@}

/* ------------------------------------------------------------------------
 * Register access by address
 * ------------------------------------------------------------------------ */
/**
 * @name Register access by address
 * Multi-frame calls take parallel arrays, one entry per frame: address, type, direction
 * (DQX_READ or DQX_WRITE) and value count; values of all frames follow each other in aValues.
 * ErrorAddress receives the register address a device error concerns; it is left alone in
 * every other case. A frame covers at most 255 registers (DQXE_PACKET_SIZE_TOO_LARGE beyond),
 * and every register it covers lies in 0 to 65535 (DQXE_INVALID_ADDRESS otherwise); array calls
 * are split into requests as the link needs. A device's error code is returned as it is.
 */
///@{

/**
 * @brief Reads and writes any mix of frames in as few packets as the link allows.
 *
 * @param Handle The device's handle.
 * @param NumFrames Number of frames, at least 1.
 * @param aAddresses Start address of each frame (NumFrames entries).
 * @param aTypes Data type of each frame (DQX_UINT16 ... DQX_BYTE; NumFrames entries).
 * @param aWrites Direction of each frame, DQX_READ or DQX_WRITE (NumFrames entries).
 * @param aNumValues Number of values of each frame, at least 1 (NumFrames entries).
 * @param[in,out] aValues The values of all frames in turn (as many as aNumValues adds up to):
 *                those of write frames are written; those of read frames receive what was
 *                read.
 * @param[out] ErrorAddress Receives the address a device error concerns.
 * @return 0 (DQXE_SUCCESS) or an error code, among them DQXE_HANDLE_NOT_OPEN,
 *         DQXE_INVALID_VALUE (NumFrames below 1, a value that cannot be written),
 *         DQXE_ZERO_LENGTH_ARRAY, DQXE_INVALID_DIRECTION, DQXE_INVALID_DATA_TYPE,
 *         DQXE_INVALID_ADDRESS, DQXE_PACKET_SIZE_TOO_LARGE, DQXE_NULL_POINTER (any array or
 *         ErrorAddress null), a Modbus exception or the device's error code.
 */
DQX_API int DQX_eAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                           const int* aWrites, const int* aNumValues, double* aValues,
                           int* ErrorAddress);

/**
 * @brief Reads one value from each of several registers.
 *
 * @param Handle The device's handle.
 * @param NumFrames Number of registers to read, at least 1.
 * @param aAddresses Address of each (NumFrames entries). Must not be null.
 * @param aTypes Data type of each (NumFrames entries). Must not be null.
 * @param[out] aValues Receives the values (NumFrames entries). Must not be null.
 * @param[out] ErrorAddress Receives the address a device error concerns. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code as DQX_eAddresses() returns them.
 */
DQX_API int DQX_eReadAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                               double* aValues, int* ErrorAddress);

/**
 * @brief Writes one value to each of several registers.
 *
 * @param Handle The device's handle.
 * @param NumFrames Number of registers to write, at least 1.
 * @param aAddresses Address of each (NumFrames entries). Must not be null.
 * @param aTypes Data type of each (NumFrames entries). Must not be null.
 * @param aValues The values (NumFrames entries). Must not be null.
 * @param[out] ErrorAddress Receives the address a device error concerns. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code as DQX_eAddresses() returns them.
 */
DQX_API int DQX_eWriteAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                                const double* aValues, int* ErrorAddress);

/**
 * @brief Reads one numeric value (DQX_UINT16, DQX_UINT32, DQX_INT32 or DQX_FLOAT32).
 *
 * @param Handle The device's handle.
 * @param Address The register's address.
 * @param Type The value's data type.
 * @param[out] Value Receives the value. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code, among them DQXE_HANDLE_NOT_OPEN,
 *         DQXE_STRING_TYPE_NOT_ALLOWED (DQX_STRING or DQX_BYTE), DQXE_INVALID_DATA_TYPE,
 *         DQXE_INVALID_ADDRESS, DQXE_NULL_POINTER, a Modbus exception or the device's error
 *         code.
 */
DQX_API int DQX_eReadAddress(int Handle, int Address, int Type, double* Value);

/**
 * @brief Writes one numeric value (DQX_UINT16, DQX_UINT32, DQX_INT32 or DQX_FLOAT32).
 *
 * @param Handle The device's handle.
 * @param Address The register's address.
 * @param Type The value's data type.
 * @param Value The value; integer types take it truncated toward zero.
 * @return 0 (DQXE_SUCCESS) or an error code, among them DQXE_HANDLE_NOT_OPEN,
 *         DQXE_STRING_TYPE_NOT_ALLOWED (DQX_STRING or DQX_BYTE), DQXE_INVALID_DATA_TYPE,
 *         DQXE_INVALID_VALUE, DQXE_INVALID_ADDRESS, a Modbus exception or the device's error
 *         code.
 */
DQX_API int DQX_eWriteAddress(int Handle, int Address, int Type, double Value);

/**
 * @brief Reads consecutive values of one type, split into as many requests as needed.
 *
 * A register the register map marks as a buffer is read at the same address by every
 * request; otherwise each request continues where the previous one ended.
 *
 * @param Handle The device's handle.
 * @param Address The first register's address.
 * @param Type The values' data type.
 * @param NumValues Number of values; below 1 reads nothing and returns 0.
 * @param[out] aValues Receives the values (NumValues entries). Must not be null.
 * @param[out] ErrorAddress Receives the address a device error concerns. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code as DQX_eAddresses() returns them.
 */
DQX_API int DQX_eReadAddressArray(int Handle, int Address, int Type, int NumValues, double* aValues,
                                  int* ErrorAddress);

/**
 * @brief Writes consecutive values of one type, split into as many requests as needed.
 *
 * A register the register map marks as a buffer is written at the same address by every
 * request; otherwise each request continues where the previous one ended.
 *
 * @param Handle The device's handle.
 * @param Address The first register's address.
 * @param Type The values' data type.
 * @param NumValues Number of values; below 1 writes nothing and returns 0.
 * @param aValues The values (NumValues entries). Must not be null.
 * @param[out] ErrorAddress Receives the address a device error concerns. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code as DQX_eAddresses() returns them.
 */
DQX_API int DQX_eWriteAddressArray(int Handle, int Address, int Type, int NumValues,
                                   const double* aValues, int* ErrorAddress);

/**
 * @brief Reads bytes (as DQX_BYTE), split into as many requests as needed.
 *
 * @param Handle The device's handle.
 * @param Address The first register's address.
 * @param NumBytes Number of bytes; below 1 reads nothing and returns 0.
 * @param[out] aBytes Receives the bytes (NumBytes entries). Must not be null.
 * @param[out] ErrorAddress Receives the address a device error concerns. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code as DQX_eAddresses() returns them.
 */
DQX_API int DQX_eReadAddressByteArray(int Handle, int Address, int NumBytes, char* aBytes,
                                      int* ErrorAddress);

/**
 * @brief Writes bytes (as DQX_BYTE), split into as many requests as needed.
 *
 * @param Handle The device's handle.
 * @param Address The first register's address.
 * @param NumBytes Number of bytes; below 1 writes nothing and returns 0.
 * @param aBytes The bytes (NumBytes entries). Must not be null.
 * @param[out] ErrorAddress Receives the address a device error concerns. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code as DQX_eAddresses() returns them.
 */
DQX_API int DQX_eWriteAddressByteArray(int Handle, int Address, int NumBytes, const char* aBytes,
                                       int* ErrorAddress);

/**
 * @brief Reads a string register.
 *
 * @param Handle The device's handle.
 * @param Address The register's address.
 * @param[out] String Receives at most DQX_STRING_MAX_SIZE (49) characters and a zero byte; it
 *             must hold DQX_STRING_ALLOCATION_SIZE (50) bytes. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code as DQX_eAddresses() returns them.
 */
DQX_API int DQX_eReadAddressString(int Handle, int Address, char* String);

/**
 * @brief Writes a string register.
 *
 * @param Handle The device's handle.
 * @param Address The register's address.
 * @param String Zero-terminated text of at most DQX_STRING_MAX_SIZE (49) characters. Must not
 *               be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_LENGTH for a longer text, or one
 *         that DQX_eAddresses() returns.
 */
DQX_API int DQX_eWriteAddressString(int Handle, int Address, const char* String);

///@}

/* ------------------------------------------------------------------------
 * Names: the register map, named constants and error texts
 * ------------------------------------------------------------------------ */
/**
 * @name Names: the register map, named constants and error texts
 * Names come from the constants file (dqx_constants.json in the data directory unless
 * DQX_CONSTANTS_FILE names another). Ranged names such as AIN7 or AIN0007 resolve to their
 * register; names ignore case. The constants file loads in the background on first use;
 * lookups wait for it, and return its load error (DQXE_CONSTANTS_FILE_NOT_FOUND,
 * DQXE_INVALID_CONSTANTS_FILE) when it could not be loaded.
 */
///@{

/**
 * @brief Loads the register map and the error names from the constants file in effect now.
 *
 * Failures are not reported here; the lookups report them.
 */
DQX_API void DQX_LoadConstants(void);

/**
 * @brief Loads the register map and the error names from a file.
 *
 * As DQX_WriteLibraryConfigStringS(DQX_CONSTANTS_FILE, FileName).
 *
 * @param FileName Path of the constants file; "default" names the platform's file. Must not be
 *                 null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_CONSTANTS_FILE_NOT_FOUND,
 *         DQXE_INVALID_CONSTANTS_FILE, DQXE_NULL_POINTER.
 */
DQX_API int DQX_LoadConstantsFromFile(const char* FileName);

/**
 * @brief Loads the register map and the error names from JSON text.
 *
 * @param JsonString The constants, in the form of the constants file. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_CONSTANTS_FILE, DQXE_NULL_POINTER.
 */
DQX_API int DQX_LoadConstantsFromString(const char* JsonString);

/**
 * @brief Looks up the value of a register's named constant.
 *
 * @param Scope A register name, optionally prefixed with a device ("K5:AIN0_RANGE"); the
 *              device prefix limits the constants to those of that device. Must not be null.
 * @param ConstantName The constant's name, matched ignoring case; "default" gives the
 *                     register's default constant. Must not be null.
 * @param[out] ConstantValue Receives the value. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_NAME (unknown or ambiguous scope,
 *         unknown constant), DQXE_INVALID_DEVICE_TYPE (unknown device prefix),
 *         DQXE_NULL_POINTER.
 */
DQX_API int DQX_LookupConstantValue(const char* Scope, const char* ConstantName,
                                    double* ConstantValue);

/**
 * @brief Looks up the name of a register's named constant by its value.
 *
 * @param Scope A register name, optionally prefixed with a device ("K5:AIN0_RANGE"). Must not
 *              be null.
 * @param ConstantValue The value; a constant within 0.01 of it matches.
 * @param[out] ConstantName Receives at most 255 characters and a zero byte; it must hold 256
 *             bytes. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_NAME (unknown or ambiguous scope),
 *         DQXE_VALUE_NOT_ALLOWED (no constant has the value), DQXE_INVALID_DEVICE_TYPE,
 *         DQXE_NULL_POINTER.
 */
DQX_API int DQX_LookupConstantName(const char* Scope, double ConstantValue, char* ConstantName);

/**
 * @brief Gives the name of an error code, with any detail recorded when it arose.
 *
 * A detail (such as the unknown names of a DQXE_INVALID_NAME, or the address of a
 * DQXE_INVALID_ADDRESS) is given once, by the first call after the error. Codes the constants
 * file does not list give a text saying so.
 *
 * @param ErrorCode The code.
 * @param[out] ErrorString Receives at most 255 characters and a zero byte; it must hold 256
 *             bytes. When null, nothing is written and the call is recorded in the debug log.
 */
DQX_API void DQX_ErrorToString(int ErrorCode, char* ErrorString);

/**
 * @brief Resolves register names to their addresses and types.
 *
 * Every name is resolved; unknown names give -1 for address and type, and the call returns
 * DQXE_INVALID_NAME (DQX_ErrorToString() then lists them).
 *
 * @param NumFrames Number of names, at least 1.
 * @param aNames The names (NumFrames entries, none of them null). Must not be null.
 * @param[out] aAddresses Receives each address (NumFrames entries), or null.
 * @param[out] aTypes Receives each data type (NumFrames entries), or null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_NAME (also for a name longer than
 *         DQX_MAX_NAME_SIZE), DQXE_INVALID_VALUE (NumFrames below 1), DQXE_NULL_POINTER.
 */
DQX_API int DQX_NamesToAddresses(int NumFrames, const char** aNames, int* aAddresses, int* aTypes);

/**
 * @brief Resolves one register name to its address and type.
 *
 * @param Name The register's name. Must not be null.
 * @param[out] Address Receives the address (-1 for an unknown name), or null.
 * @param[out] Type Receives the data type (-1 for an unknown name), or null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_NAME, DQXE_NULL_POINTER.
 */
DQX_API int DQX_NameToAddress(const char* Name, int* Address, int* Type);

/**
 * @brief Gives the data type of the register at an address.
 *
 * @param Address A register address of the register map.
 * @param[out] Type Receives the data type. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_ADDRESS for an address the register
 *         map does not know, DQXE_NULL_POINTER.
 */
DQX_API int DQX_AddressToType(int Address, int* Type);

/**
 * @brief Gives the data types of the registers at several addresses.
 *
 * Unknown addresses give -1, and the call returns DQXE_INVALID_ADDRESS; the others are still
 * resolved.
 *
 * @param NumAddresses Number of addresses, at least 1.
 * @param aAddresses The addresses (NumAddresses entries). Must not be null.
 * @param[out] aTypes Receives the data types (NumAddresses entries). Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_ADDRESS, DQXE_INVALID_VALUE
 *         (NumAddresses below 1), DQXE_NULL_POINTER.
 */
DQX_API int DQX_AddressesToTypes(int NumAddresses, const int* aAddresses, int* aTypes);

///@}

/* ------------------------------------------------------------------------
 * Register access by name
 * ------------------------------------------------------------------------ */
/**
 * @name Register access by name
 * As the address calls, with names resolved first: each name gives the address and the data
 * type of its register. An unknown name gives DQXE_INVALID_NAME before anything is sent.
 */
///@{

/**
 * @brief Reads one numeric register by name, as DQX_eReadAddress().
 *
 * @param Handle The device's handle.
 * @param Name The register's name. Must not be null.
 * @param[out] Value Receives the value. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_NAME, DQXE_NULL_POINTER, or one that
 *         DQX_eReadAddress() returns.
 */
DQX_API int DQX_eReadName(int Handle, const char* Name, double* Value);

/**
 * @brief Writes one numeric register by name, as DQX_eWriteAddress().
 *
 * @param Handle The device's handle.
 * @param Name The register's name. Must not be null.
 * @param Value The value.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_NAME, DQXE_NULL_POINTER, or one that
 *         DQX_eWriteAddress() returns.
 */
DQX_API int DQX_eWriteName(int Handle, const char* Name, double Value);

/**
 * @brief Reads and writes any mix of frames by name, as DQX_eAddresses().
 *
 * @param Handle The device's handle.
 * @param NumFrames Number of frames, at least 1.
 * @param aNames The register name of each frame (NumFrames entries). Must not be null.
 * @param aWrites Direction of each frame, DQX_READ or DQX_WRITE (NumFrames entries).
 * @param aNumValues Number of values of each frame, at least 1 (NumFrames entries).
 * @param[in,out] aValues The values of all frames in turn, as for DQX_eAddresses().
 * @param[out] ErrorAddress Receives the address a device error concerns.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_NAME, or one that DQX_eAddresses()
 *         returns.
 */
DQX_API int DQX_eNames(int Handle, int NumFrames, const char** aNames, const int* aWrites,
                       const int* aNumValues, double* aValues, int* ErrorAddress);

/**
 * @brief Reads one value from each of several registers by name, as DQX_eReadAddresses().
 *
 * @param Handle The device's handle.
 * @param NumFrames Number of registers, at least 1.
 * @param aNames The registers' names (NumFrames entries). Must not be null.
 * @param[out] aValues Receives the values (NumFrames entries). Must not be null.
 * @param[out] ErrorAddress Receives the address a device error concerns. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_NAME, or one that
 *         DQX_eReadAddresses() returns.
 */
DQX_API int DQX_eReadNames(int Handle, int NumFrames, const char** aNames, double* aValues,
                           int* ErrorAddress);

/**
 * @brief Writes one value to each of several registers by name, as DQX_eWriteAddresses().
 *
 * @param Handle The device's handle.
 * @param NumFrames Number of registers, at least 1.
 * @param aNames The registers' names (NumFrames entries). Must not be null.
 * @param aValues The values (NumFrames entries). Must not be null.
 * @param[out] ErrorAddress Receives the address a device error concerns. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_NAME, or one that
 *         DQX_eWriteAddresses() returns.
 */
DQX_API int DQX_eWriteNames(int Handle, int NumFrames, const char** aNames, const double* aValues,
                            int* ErrorAddress);

/**
 * @brief Reads consecutive values starting at a named register, as DQX_eReadAddressArray().
 *
 * @param Handle The device's handle.
 * @param Name The first register's name; its data type is the values' type. Must not be null.
 * @param NumValues Number of values; below 1 reads nothing and returns 0.
 * @param[out] aValues Receives the values (NumValues entries). Must not be null.
 * @param[out] ErrorAddress Receives the address a device error concerns. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_NAME, or one that
 *         DQX_eReadAddressArray() returns.
 */
DQX_API int DQX_eReadNameArray(int Handle, const char* Name, int NumValues, double* aValues,
                               int* ErrorAddress);

/**
 * @brief Writes consecutive values starting at a named register, as DQX_eWriteAddressArray().
 *
 * @param Handle The device's handle.
 * @param Name The first register's name; its data type is the values' type. Must not be null.
 * @param NumValues Number of values; below 1 writes nothing and returns 0.
 * @param aValues The values (NumValues entries). Must not be null.
 * @param[out] ErrorAddress Receives the address a device error concerns. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_NAME, or one that
 *         DQX_eWriteAddressArray() returns.
 */
DQX_API int DQX_eWriteNameArray(int Handle, const char* Name, int NumValues, const double* aValues,
                                int* ErrorAddress);

/**
 * @brief Reads bytes starting at a named register, as DQX_eReadAddressByteArray().
 *
 * @param Handle The device's handle.
 * @param Name The first register's name. Must not be null.
 * @param NumBytes Number of bytes; below 1 reads nothing and returns 0.
 * @param[out] aBytes Receives the bytes (NumBytes entries). Must not be null.
 * @param[out] ErrorAddress Receives the address a device error concerns. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_NAME, or one that
 *         DQX_eReadAddressByteArray() returns.
 */
DQX_API int DQX_eReadNameByteArray(int Handle, const char* Name, int NumBytes, char* aBytes,
                                   int* ErrorAddress);

/**
 * @brief Writes bytes starting at a named register, as DQX_eWriteAddressByteArray().
 *
 * @param Handle The device's handle.
 * @param Name The first register's name. Must not be null.
 * @param NumBytes Number of bytes; below 1 writes nothing and returns 0.
 * @param aBytes The bytes (NumBytes entries). Must not be null.
 * @param[out] ErrorAddress Receives the address a device error concerns. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_NAME, or one that
 *         DQX_eWriteAddressByteArray() returns.
 */
DQX_API int DQX_eWriteNameByteArray(int Handle, const char* Name, int NumBytes, const char* aBytes,
                                    int* ErrorAddress);

/**
 * @brief Reads a named string register, as DQX_eReadAddressString().
 *
 * @param Handle The device's handle.
 * @param Name The register's name; it must be a string register. Must not be null.
 * @param[out] String Receives at most DQX_STRING_MAX_SIZE (49) characters and a zero byte; it
 *             must hold DQX_STRING_ALLOCATION_SIZE (50) bytes. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_NAME, DQXE_STRING_TYPE_NOT_ALLOWED
 *         for a register that is not a string, DQXE_NULL_POINTER, or one that
 *         DQX_eReadAddressString() returns.
 */
DQX_API int DQX_eReadNameString(int Handle, const char* Name, char* String);

/**
 * @brief Writes a named string register, as DQX_eWriteAddressString().
 *
 * @param Handle The device's handle.
 * @param Name The register's name; it must be a string register. Must not be null.
 * @param String Zero-terminated text of at most DQX_STRING_MAX_SIZE (49) characters. Must not
 *               be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_NAME, DQXE_STRING_TYPE_NOT_ALLOWED
 *         for a register that is not a string, DQXE_INVALID_LENGTH, DQXE_NULL_POINTER, or one
 *         that DQX_eWriteAddressString() returns.
 */
DQX_API int DQX_eWriteNameString(int Handle, const char* Name, const char* String);

///@}

/* ------------------------------------------------------------------------
 * Value conversions
 * ------------------------------------------------------------------------ */
/**
 * @name Value conversions
 * Big-endian register bytes and address texts. RegisterOffset counts 16-bit registers into
 * the byte array: conversions start 2 x RegisterOffset bytes into it, and the byte array must
 * hold that many bytes plus 2 (16-bit types) or 4 (32-bit types) per value. A null array, a
 * count below 1 or a negative offset converts nothing. These calls touch no device and may be
 * used from any thread.
 */
///@{

/**
 * @brief Converts big-endian bytes to unsigned 16-bit values.
 *
 * @param aBytes The bytes, 2 per value.
 * @param RegisterOffset Registers (2 bytes each) of aBytes to skip.
 * @param NumValues Number of values.
 * @param[out] aValues Receives the values (NumValues entries).
 */
DQX_API void DQX_ByteArrayToUINT16(const unsigned char* aBytes, int RegisterOffset, int NumValues,
                                   unsigned short* aValues);
/**
 * @brief Converts unsigned 16-bit values to big-endian bytes.
 *
 * @param aValues The values (NumValues entries).
 * @param RegisterOffset Registers (2 bytes each) of aBytes to skip.
 * @param NumValues Number of values.
 * @param[out] aBytes Receives the bytes, 2 per value.
 */
DQX_API void DQX_UINT16ToByteArray(const unsigned short* aValues, int RegisterOffset, int NumValues,
                                   unsigned char* aBytes);
/**
 * @brief Converts big-endian bytes to unsigned 32-bit values.
 *
 * @param aBytes The bytes, 4 per value, most significant first.
 * @param RegisterOffset Registers (2 bytes each) of aBytes to skip.
 * @param NumValues Number of values.
 * @param[out] aValues Receives the values (NumValues entries).
 */
DQX_API void DQX_ByteArrayToUINT32(const unsigned char* aBytes, int RegisterOffset, int NumValues,
                                   unsigned int* aValues);
/**
 * @brief Converts unsigned 32-bit values to big-endian bytes.
 *
 * @param aValues The values (NumValues entries).
 * @param RegisterOffset Registers (2 bytes each) of aBytes to skip.
 * @param NumValues Number of values.
 * @param[out] aBytes Receives the bytes, 4 per value, most significant first.
 */
DQX_API void DQX_UINT32ToByteArray(const unsigned int* aValues, int RegisterOffset, int NumValues,
                                   unsigned char* aBytes);
/**
 * @brief Converts big-endian bytes to signed 32-bit values.
 *
 * @param aBytes The bytes, 4 per value, most significant first.
 * @param RegisterOffset Registers (2 bytes each) of aBytes to skip.
 * @param NumValues Number of values.
 * @param[out] aValues Receives the values (NumValues entries).
 */
DQX_API void DQX_ByteArrayToINT32(const unsigned char* aBytes, int RegisterOffset, int NumValues,
                                  int* aValues);
/**
 * @brief Converts signed 32-bit values to big-endian bytes.
 *
 * @param aValues The values (NumValues entries).
 * @param RegisterOffset Registers (2 bytes each) of aBytes to skip.
 * @param NumValues Number of values.
 * @param[out] aBytes Receives the bytes, 4 per value, most significant first.
 */
DQX_API void DQX_INT32ToByteArray(const int* aValues, int RegisterOffset, int NumValues,
                                  unsigned char* aBytes);
/**
 * @brief Converts big-endian bytes to 32-bit floats.
 *
 * @param aBytes The bytes, 4 per value, most significant first.
 * @param RegisterOffset Registers (2 bytes each) of aBytes to skip.
 * @param NumValues Number of values.
 * @param[out] aValues Receives the values (NumValues entries).
 */
DQX_API void DQX_ByteArrayToFLOAT32(const unsigned char* aBytes, int RegisterOffset, int NumValues,
                                    float* aValues);
/**
 * @brief Converts 32-bit floats to big-endian bytes.
 *
 * @param aValues The values (NumValues entries).
 * @param RegisterOffset Registers (2 bytes each) of aBytes to skip.
 * @param NumValues Number of values.
 * @param[out] aBytes Receives the bytes, 4 per value, most significant first.
 */
DQX_API void DQX_FLOAT32ToByteArray(const float* aValues, int RegisterOffset, int NumValues,
                                    unsigned char* aBytes);

/**
 * @brief Converts an IPv4 number to dotted text.
 *
 * @param Number The address, first octet most significant (as DQX_GetHandleInfo() gives it).
 * @param[out] IPv4String Receives the text, such as "192.168.1.207", and zero bytes; it must
 *             hold 16 bytes. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_NULL_POINTER.
 */
DQX_API int DQX_NumberToIP(unsigned int Number, char* IPv4String);
/**
 * @brief Converts dotted IPv4 text to a number, first octet most significant.
 *
 * Text that is not an IPv4 address gives 4294967295, as "255.255.255.255" does.
 *
 * @param IPv4String The text. Must not be null.
 * @param[out] Number Receives the address. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_NULL_POINTER.
 */
DQX_API int DQX_IPToNumber(const char* IPv4String, unsigned int* Number);
/**
 * @brief Converts a MAC number to text.
 *
 * @param Number The six octets in its 48 low bits, the first octet most significant.
 * @param[out] MACString Receives the text, such as "00:80:2F:12:34:56" (upper-case hexadecimal)
 *             and a zero byte; it must hold 18 bytes. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_NULL_POINTER.
 */
DQX_API int DQX_NumberToMAC(unsigned long long Number, char* MACString);
/**
 * @brief Converts MAC text to a number holding the six octets in its 48 low bits.
 *
 * @param MACString Six hexadecimal octets separated by colons, and nothing after them. Must
 *                  not be null.
 * @param[out] Number Receives the number. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_VALUE for text of another form,
 *         DQXE_NULL_POINTER.
 */
DQX_API int DQX_MACToNumber(const char* MACString, unsigned long long* Number);

///@}

/* ---------------------------------------------------------------------------
 * Raw Modbus: the packet-level steps of DQX_eAddresses
 * ------------------------------------------------------------------------ */
/**
 * @name Raw Modbus
 * The packet-level steps of DQX_eAddresses(): DQX_AddressesToMBFB() builds a feedback request,
 * DQX_MBFBComm() sends it and receives the response, and DQX_UpdateValues() decodes the
 * response. DQX_WriteRaw() and DQX_ReadRaw() move bytes with no framing at all; a raw write
 * and the matching read are two separate transfers.
 */
///@{

/**
 * @brief Builds a feedback request packet.
 *
 * The request has transaction identifier 0 and unit identifier 1, and one frame per entry,
 * never merged. The request and its expected response each stay within MaxBytesPerMBFB; when
 * not every frame fits, the packet holds the frames that do and the result is
 * DQXE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE (201). No device is involved.
 *
 * @param MaxBytesPerMBFB Largest packet, in bytes: 0 means 62 (DQX_DEFAULT_PACKET_BYTES); 1 to
 *                        11 and negative values are refused.
 * @param aAddresses Start address of each frame (NumFrames entries). Must not be null.
 * @param aTypes Data type of each frame (NumFrames entries). Must not be null.
 * @param aWrites Direction of each frame, DQX_READ or DQX_WRITE (NumFrames entries). Must not
 *                be null.
 * @param aNumValues Number of values of each frame (NumFrames entries). Must not be null.
 * @param aValues The values of all frames in turn (as many as aNumValues adds up to); those of
 *                read frames are not used. Must not be null.
 * @param[in,out] NumFrames Number of frames, at least 1; receives the number of frames packed
 *                when not all of them fit. Must not be null.
 * @param[out] aMBFBCommand Receives the packet; it must hold MaxBytesPerMBFB bytes (62 for 0).
 *             Must not be null.
 * @return 0 (DQXE_SUCCESS), the warning DQXE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE, or an error
 *         code: DQXE_MAX_BYTES_PER_PACKET_TOO_SMALL, DQXE_INVALID_VALUE, DQXE_ZERO_LENGTH_ARRAY,
 *         DQXE_INVALID_DIRECTION, DQXE_INVALID_DATA_TYPE, DQXE_PACKET_SIZE_TOO_LARGE,
 *         DQXE_NULL_POINTER.
 */
DQX_API int DQX_AddressesToMBFB(int MaxBytesPerMBFB, const int* aAddresses, const int* aTypes,
                                const int* aWrites, const int* aNumValues, const double* aValues,
                                int* NumFrames, unsigned char* aMBFBCommand);

/**
 * @brief Sends a feedback request packet to a device and replaces it with the response.
 *
 * A packet larger than the link carries, or one whose response would not fit one packet, is
 * refused with DQXE_PACKET_SIZE_TOO_LARGE.
 *
 * @param Handle The device's handle.
 * @param UnitID Unit identifier to send the request with.
 * @param[in,out] aMBFB The request, as DQX_AddressesToMBFB() builds it; receives the response
 *                packet. It must hold the device's largest packet (MaxBytesPerMB of
 *                DQX_GetHandleInfo()). Must not be null.
 * @param[out] ErrorAddress Receives the address a device error concerns. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code, among them DQXE_HANDLE_NOT_OPEN,
 *         DQXE_UNEXPECTED_CASE (not a feedback packet), DQXE_PACKET_SIZE_TOO_LARGE,
 *         DQXE_NULL_POINTER, a Modbus exception or the device's error code.
 */
DQX_API int DQX_MBFBComm(int Handle, unsigned char UnitID, unsigned char* aMBFB, int* ErrorAddress);

/**
 * @brief Decodes the read frames of a feedback response packet.
 *
 * @param aMBFBResponse The response packet, as DQX_MBFBComm() returns it. Must not be null.
 * @param aTypes Data type of each frame of the request (NumFrames entries). Must not be null.
 * @param aWrites Direction of each frame of the request (NumFrames entries). Must not be null.
 * @param aNumValues Number of values of each frame of the request (NumFrames entries). Must
 *                   not be null.
 * @param NumFrames Number of frames of the request, at least 1.
 * @param[in,out] aValues The values of all frames in turn, as for DQX_AddressesToMBFB(): those
 *                of read frames receive the values read; the others are left alone. Must not
 *                be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INDEX_OUT_OF_RANGE when the response is too
 *         short for the read frames, DQXE_INVALID_FEEDBACK_FUNCTION, DQXE_INVALID_VALUE,
 *         DQXE_ZERO_LENGTH_ARRAY, DQXE_INVALID_DIRECTION, DQXE_INVALID_DATA_TYPE,
 *         DQXE_NULL_POINTER.
 */
DQX_API int DQX_UpdateValues(const unsigned char* aMBFBResponse, const int* aTypes,
                             const int* aWrites, const int* aNumValues, int NumFrames,
                             double* aValues);

/**
 * @brief Sends bytes to the device as they are, with no framing.
 *
 * Waits at most the link's send/receive time-out.
 *
 * @param Handle The device's handle.
 * @param Data The bytes. Must not be null.
 * @param NumBytes Number of bytes, at least 1.
 * @return 0 (DQXE_SUCCESS) or an error code, among them DQXE_HANDLE_NOT_OPEN,
 *         DQXE_PACKET_SEND_FAILED, DQXE_PACKET_PARTIALLY_SENT, DQXE_INVALID_VALUE,
 *         DQXE_NULL_POINTER.
 */
DQX_API int DQX_WriteRaw(int Handle, const unsigned char* Data, int NumBytes);

/**
 * @brief Receives bytes from the device as they come, with no framing.
 *
 * Waits at most the link's send/receive time-out.
 *
 * @param Handle The device's handle.
 * @param[out] Data Receives the bytes (NumBytes entries). Must not be null.
 * @param NumBytes Number of bytes expected, at least 1.
 * @return 0 (DQXE_SUCCESS) or an error code, among them DQXE_HANDLE_NOT_OPEN,
 *         DQXE_NO_RESPONSE_BYTES (nothing arrived), DQXE_INCORRECT_NUM_RESPONSE_BYTES (another
 *         number of bytes arrived), DQXE_INVALID_VALUE, DQXE_NULL_POINTER.
 */
DQX_API int DQX_ReadRaw(int Handle, unsigned char* Data, int NumBytes);

///@}

/* ---------------------------------------------------------------------------
 * Streaming: hardware-timed scans of the channels in a scan list
 * ------------------------------------------------------------------------ */
/// Value of every channel of a scan the device had to skip.
#define DQX_DUMMY_VALUE -9999.0

/**
 * @name Stream statuses
 * Statuses a device sends with its stream data; DQX_ErrorToString() names them. Of these,
 * callers see only DQX_STREAM_STATUS_BURST_COMPLETE as a return value; the library handles the
 * other two and reads return 0 meanwhile. Any other non-zero status is a device error that ends
 * the stream: the next read returns it.
 */
///@{
/// The device's stream buffer overflowed and it is skipping scans until there is room again.
#define DQX_STREAM_STATUS_RECOVERING 2940
/// The device caught up after an overflow; with DQX_STREAM_AUTO_RECOVERY the scans it skipped
/// are filled in as scans of DQX_DUMMY_VALUE.
#define DQX_STREAM_STATUS_RECOVERED 2941
/// The last scan of a burst (the device's STREAM_BURST_SCANS) has been read: DQX_eStreamRead()
/// and DQX_eStreamReadNoWait() return it then and afterwards; DQX_StreamBurst() ends there.
#define DQX_STREAM_STATUS_BURST_COMPLETE 2944
///@}

/**
 * @brief Called on a thread of the library whenever a read's worth of scans is buffered.
 *
 * Register it with DQX_SetStreamCallback(). It is called once more after the stream ended, so
 * that its read reports why. The function is expected to call DQX_eStreamRead().
 *
 * @param Argument The Argument given to DQX_SetStreamCallback().
 */
typedef void (*DQX_StreamCallback)(void* Argument);

/**
 * @name Streaming
 * Hardware-timed scans of the channels in a scan list. The scan list holds register
 * addresses; its in-channels are all entries other than the stream-out entries
 * (STREAM_OUT0 to STREAM_OUT3, see the stream-out functions), and a scan is one value per
 * in-channel, in scan-list order. While a stream runs, the library buffers
 * DQX_STREAM_BUFFER_MAX_NUM_SECONDS of scans, converted to volts with the device's calibration
 * (raw readings when DQX_STREAM_AIN_BINARY is 1). When the stream has ended by an error, the
 * next read returns its code. Over WiFi the library asks the device for its samples; the
 * device hands each out once, so a lost or garbled answer ends the stream with its code rather
 * than being asked again (which would pass later samples off as the lost ones).
 */
///@{

/**
 * @brief Starts a stream.
 *
 * Writes the scan list and rate to the device, reads back the rate it resolved (ScanRate is
 * in-out), and starts receiving. A stream already running on the device is stopped first.
 * The library buffer holds DQX_STREAM_BUFFER_MAX_NUM_SECONDS of scans, and at least two reads
 * of ScansPerRead scans.
 *
 * @param Handle The device's handle.
 * @param ScansPerRead Scans each DQX_eStreamRead() returns, at least 1; two reads must fit in
 *                     the largest buffer (2^29 - 1 values), else DQXE_INVALID_VALUE.
 * @param NumAddresses Number of scan-list entries, 1 to 128 (the device's scan list); a longer
 *                     list is refused with DQXE_INVALID_VALUE before anything is written.
 * @param aScanList The scan list: register addresses of the channels (NumAddresses entries).
 *                  Must not be null.
 * @param[in,out] ScanRate The scan rate to ask for, in scans per second; receives the rate the
 *                device resolved. Must not be null.
 * @return 0 (DQXE_SUCCESS); the warning DQXE_USING_DEFAULT_CALIBRATION (203) when the stream
 *         runs with nominal constants because the device's could not be read or were
 *         invalid; or an error code, among them DQXE_HANDLE_NOT_OPEN (also when the device is
 *         being closed by another thread: no stream outlives a close), DQXE_INVALID_VALUE,
 *         DQXE_COULD_NOT_START_STREAM, DQXE_SCAN_RATE_INCONSISTENT (a stream-out channel is set
 *         up for another rate), DQXE_INVALID_CONNECTION_TYPE, DQXE_NULL_POINTER, or the
 *         device's error code.
 */
DQX_API int DQX_eStreamStart(int Handle, int ScansPerRead, int NumAddresses, const int* aScanList,
                             double* ScanRate);

/**
 * @brief Reads ScansPerRead scans of the stream.
 *
 * With DQX_STREAM_SCANS_RETURN_ALL the call waits for the scans, up to a time-out derived from
 * the scan rate and ScansPerRead; with DQX_STREAM_SCANS_RETURN_ALL_OR_NONE it returns
 * DQXE_NOT_ENOUGH_STREAM_DATA at once when fewer are buffered. A scan the device had to skip
 * reads as DQX_DUMMY_VALUE in every channel.
 *
 * @param Handle The device's handle.
 * @param[out] aData Receives ScansPerRead scans, scan after scan: as many values as
 *             ScansPerRead times the number of in-channels. Must not be null.
 * @param[out] DeviceScanBacklog Receives the scans waiting in the device. Must not be null.
 * @param[out] LibraryScanBacklog Receives the scans still in the library buffer. Must not be
 *             null.
 * @return 0 (DQXE_SUCCESS) or an error code, among them DQXE_STREAM_NOT_INITIALIZED,
 *         DQXE_NOT_ENOUGH_STREAM_DATA, DQXE_SYNCHRONIZATION_TIMEOUT, DQXE_STREAM_BUFFER_FULL,
 *         DQXE_STREAM_OPERATION_NOT_SUPPORTED (a stream of stream-out channels only),
 *         DQXE_HANDLE_NOT_OPEN, DQXE_NULL_POINTER, DQX_STREAM_STATUS_BURST_COMPLETE (a burst
 *         is over and every scan of it has been read), or the code that ended the stream.
 */
DQX_API int DQX_eStreamRead(int Handle, double* aData, int* DeviceScanBacklog,
                            int* LibraryScanBacklog);

/**
 * @brief Copies the whole scans already buffered, without waiting.
 *
 * @param Handle The device's handle.
 * @param NumSamples Most values to copy; only whole scans are copied.
 * @param[out] aData Receives the values, scan after scan (NumSamples entries). Must not be
 *             null.
 * @param[out] NumSamplesRead Receives the number of values copied (0 on failure). Must not be
 *             null.
 * @param[out] DeviceScanBacklog Receives the scans waiting in the device. Must not be null.
 * @param[out] LibraryScanBacklog Receives the scans still in the library buffer. Must not be
 *             null.
 * @return 0 (DQXE_SUCCESS) or an error code as DQX_eStreamRead() returns them.
 */
DQX_API int DQX_eStreamReadNoWait(int Handle, int NumSamples, double* aData, int* NumSamplesRead,
                                  int* DeviceScanBacklog, int* LibraryScanBacklog);

/**
 * @brief Sets the function the library calls when a read's worth of scans is buffered.
 *
 * Function(Argument) runs on a thread of the library whenever ScansPerRead scans are
 * buffered, and once more after the stream ended, so that its read reports why; the function
 * is expected to call DQX_eStreamRead(). Replacing or removing the callback waits until a
 * running call has returned (unless it is the callback itself that replaces it). Stopping the
 * stream ends the callback.
 *
 * @param Handle The device's handle; its stream must have been started.
 * @param Function The function; null removes the callback.
 * @param Argument Passed to Function as it is.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_STREAM_NOT_INITIALIZED (no stream, or the
 *         stream was stopped), DQXE_STREAM_OPERATION_NOT_SUPPORTED, DQXE_HANDLE_NOT_OPEN.
 */
DQX_API int DQX_SetStreamCallback(int Handle, DQX_StreamCallback Function, void* Argument);

/**
 * @brief Reports the receive buffer of the stream's TCP connection.
 *
 * @param Handle The device's handle.
 * @param[out] BufferSize Receives the buffer's size in bytes (0 for streams without a TCP
 *             stream connection). Must not be null.
 * @param[out] BytesQueued Receives the bytes waiting in it (0 for other streams). Must not be
 *             null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_STREAM_NOT_INITIALIZED, DQXE_HANDLE_NOT_OPEN,
 *         DQXE_NULL_POINTER.
 */
DQX_API int DQX_GetStreamTCPReceiveBufferStatus(int Handle, int* BufferSize, int* BytesQueued);

/**
 * @brief Stops the stream.
 *
 * Once it returns, no stream callback runs any more. Stream-out channels stay set up and play
 * again when a stream is started. Without a stream started by the library, it still tells the
 * device to stop streaming and returns the device's answer.
 *
 * @param Handle The device's handle.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_HANDLE_NOT_OPEN, or the device's error code.
 */
DQX_API int DQX_eStreamStop(int Handle);

/**
 * @brief Streams ScanCount scans into Data and stops.
 *
 * Starts a stream as DQX_eStreamStart() does, reads until ScanCount scans are in, and stops
 * the stream. The burst works only on the stream it started: when another thread starts a
 * stream on the device, or closes it, before the burst is done, the burst returns
 * DQXE_STREAM_NOT_RUNNING with the scans read so far in Data and leaves the device's stream
 * alone.
 *
 * @param Handle The device's handle.
 * @param NumAddresses Number of scan-list entries, at least 1.
 * @param aScanList The scan list (NumAddresses entries). Must not be null.
 * @param[in,out] ScanRate The scan rate to ask for, in scans per second; receives the rate the
 *                device resolved. Must not be null.
 * @param ScanCount Number of scans, at least 1.
 * @param[out] aData Receives the scans, scan after scan: as many values as ScanCount times the
 *             number of in-channels. Must not be null.
 * @return As DQX_eStreamStart(), including the warning DQXE_USING_DEFAULT_CALIBRATION; also
 *         DQXE_INVALID_VALUE for a ScanCount of 0, DQXE_SYNCHRONIZATION_TIMEOUT,
 *         DQXE_STREAM_NOT_RUNNING (the burst's stream was replaced or stopped by another
 *         call), or the code that ended the stream.
 */
DQX_API int DQX_StreamBurst(int Handle, int NumAddresses, const int* aScanList, double* ScanRate,
                            unsigned int ScanCount, double* aData);

///@}

/* ---------------------------------------------------------------------------
 * Stream-out: values played by the device, one per scan of a stream
 * ------------------------------------------------------------------------ */
/**
 * @name Stream-out
 * The device plays values from an output buffer to a Target register, one value per scan of a
 * stream whose scan list holds the channel's entry (STREAM_OUT0 to STREAM_OUT3,
 * 4800 + StreamOutIndex). StreamOutIndex is 0 to 3. ScanRate must be the rate the stream will
 * run at: DQX_eStreamStart() refuses a stream whose resolved rate differs from a configured
 * stream-out's by more than 1 percent (DQXE_SCAN_RATE_INCONSISTENT). Values are 16-bit codes;
 * for a DQX_FLOAT32 target they are volts, stored as value x 65535 / 5. Setting a channel up
 * again replaces what it had; closing the device ends it. Stopping the stream does not: the
 * channel plays again when a stream is started.
 */
///@{

/**
 * @brief Sets a channel up to play a waveform that the device loops over.
 *
 * The waveform must fit the device buffer
 * (DQX_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES / 2 values).
 *
 * @param Handle The device's handle.
 * @param StreamOutIndex The channel, 0 to 3.
 * @param Target Address of the register the values are played to; the register map must know
 *               it.
 * @param ScanRate The rate of the stream that will play it, in scans per second: above 0 and
 *                 at most 100000.
 * @param NumValues Number of values of the waveform, at least 1.
 * @param aValues The waveform (NumValues entries). Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code, among them DQXE_INVALID_STREAM_OUT_INDEX,
 *         DQXE_STREAM_OUT_QUEUE_FULL (the waveform does not fit), DQXE_INVALID_VALUE,
 *         DQXE_INVALID_ADDRESS (a target the register map does not know),
 *         DQXE_HANDLE_NOT_OPEN, DQXE_NULL_POINTER, or the device's error code.
 */
DQX_API int DQX_PeriodicStreamOut(int Handle, int StreamOutIndex, int Target, double ScanRate,
                                  int NumValues, const double* aValues);

/**
 * @brief Sets a channel up for a feed of values written with DQX_WriteAperiodicStreamOut().
 *
 * A thread of the library moves the values written into the device buffer as the device makes
 * room.
 *
 * @param Handle The device's handle.
 * @param StreamOutIndex The channel, 0 to 3.
 * @param Target Address of the register the values are played to; the register map must know
 *               it.
 * @param ScanRate The rate of the stream that will play it, in scans per second: above 0 and
 *                 at most 100000.
 * @return 0 (DQXE_SUCCESS) or an error code, among them DQXE_INVALID_STREAM_OUT_INDEX,
 *         DQXE_INVALID_VALUE, DQXE_INVALID_ADDRESS, DQXE_HANDLE_NOT_OPEN, or the device's error
 *         code.
 */
DQX_API int DQX_InitializeAperiodicStreamOut(int Handle, int StreamOutIndex, int Target,
                                             double ScanRate);

/**
 * @brief Queues values for a channel set up with DQX_InitializeAperiodicStreamOut().
 *
 * The library queue holds DQX_STREAM_OUT_BUFFER_MAX_NUM_SECONDS x ScanRate values. More values
 * than the queue holds at all are refused at once (DQXE_STREAM_OUT_QUEUE_FULL); when they do
 * not fit its free space, the call waits up to a second for room. After the channel's thread
 * has ended by an error, writes return DQXE_STREAM_NOT_RUNNING. A write that waits for room
 * does not hold up the stream's reads.
 *
 * @param Handle The device's handle.
 * @param StreamOutIndex The channel, 0 to 3.
 * @param NumValues Number of values, at least 1.
 * @param aValues The values (NumValues entries); all of them are refused
 *                (DQXE_INVALID_VALUE) if one cannot be encoded. Must not be null.
 * @param[out] QueueSpace Receives the free space of the library queue after the values, in
 *             values. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code, among them DQXE_STREAM_OUT_NOT_INITIALIZED
 *         (the channel is not set up for a feed), DQXE_INVALID_STREAM_OUT_INDEX,
 *         DQXE_STREAM_OUT_QUEUE_FULL, DQXE_STREAM_NOT_RUNNING, DQXE_INVALID_VALUE,
 *         DQXE_HANDLE_NOT_OPEN, DQXE_NULL_POINTER.
 */
DQX_API int DQX_WriteAperiodicStreamOut(int Handle, int StreamOutIndex, int NumValues,
                                        const double* aValues, int* QueueSpace);

///@}

/* ---------------------------------------------------------------------------
 * Thermocouples
 * ------------------------------------------------------------------------ */
/**
 * @name Thermocouples
 * Thermocouple types for DQX_TCVoltsToTemp(). Types B to T follow the ITS-90 reference
 * functions; DQX_TC_TYPE_MICROVOLT is a type whose polynomials work in microvolts
 * (-0.1 to 1200 degrees C).
 */
///@{
#define DQX_TC_TYPE_B 6001          ///< Type B.
#define DQX_TC_TYPE_E 6002          ///< Type E.
#define DQX_TC_TYPE_J 6003          ///< Type J.
#define DQX_TC_TYPE_K 6004          ///< Type K.
#define DQX_TC_TYPE_N 6005          ///< Type N.
#define DQX_TC_TYPE_R 6006          ///< Type R.
#define DQX_TC_TYPE_S 6007          ///< Type S.
#define DQX_TC_TYPE_T 6008          ///< Type T.
#define DQX_TC_TYPE_MICROVOLT 6009  ///< The microvolt type.

/**
 * @brief Converts a thermocouple's voltage into its hot-junction temperature.
 *
 * The cold junction's temperature is turned into its thermocouple voltage, added to Volts, and
 * the sum turned back into a temperature. Needs no device; any thread may call it.
 *
 * @param ThermocoupleType DQX_TC_TYPE_B to DQX_TC_TYPE_MICROVOLT (6001 to 6009).
 * @param Volts The thermocouple's voltage, in volts.
 * @param ColdJunctionK The cold junction's temperature, in kelvin.
 * @param[out] TemperatureK Receives the hot junction's temperature, in kelvin. Must not be
 *             null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_VALUE (unknown type),
 *         DQXE_TC_TEMPERATURE_OUT_OF_RANGE (cold junction outside the type's range),
 *         DQXE_TC_VOLTAGE_OUT_OF_RANGE (compensated voltage outside the type's range),
 *         DQXE_NULL_POINTER.
 */
DQX_API int DQX_TCVoltsToTemp(int ThermocoupleType, double Volts, double ColdJunctionK,
                              double* TemperatureK);

///@}

/* ---------------------------------------------------------------------------
 * Host timing
 * ------------------------------------------------------------------------ */
/**
 * @name Host timing
 * A microsecond tick of the host's monotonic clock, and interval timers that let a polling
 * loop keep a steady pace: DQX_StartInterval() starts a schedule of deadlines one period
 * apart, DQX_WaitForNextInterval() sleeps until the next one and reports how many had already
 * passed. Deadlines never drift: each is the previous one plus the period. The clock is the
 * one DQX_INTERVAL_CLOCK_TYPE names when the interval starts. One interval is meant for one
 * waiting thread; different intervals may be waited on at once.
 */
///@{

/**
 * @brief The host's monotonic clock in microseconds, from an unspecified start.
 *
 * @return The tick (never negative), or, should reading the clock fail, an error code
 *         (DQXE_UNKNOWN_ERROR).
 */
DQX_API long long DQX_GetHostTick(void);

/**
 * @brief The tick of DQX_GetHostTick() in two 32-bit halves.
 *
 * @param[out] UpperBits Receives the upper 32 bits.
 * @param[out] LowerBits Receives the lower 32 bits. Nothing is written when either pointer is
 *             null.
 */
DQX_API void DQX_GetHostTick32Bit(unsigned int* UpperBits, unsigned int* LowerBits);

/**
 * @brief Starts (or restarts) an interval.
 *
 * @param TimerId Any number, chosen by the caller, naming the interval.
 * @param PeriodUs The period in microseconds; 0 makes every wait return at once.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INVALID_VALUE for a negative period.
 */
DQX_API int DQX_StartInterval(int TimerId, int PeriodUs);

/**
 * @brief Sleeps until the interval's next deadline.
 *
 * When the caller comes late, the deadlines already passed are skipped and counted: the wait
 * ends at the first deadline not yet passed.
 *
 * @param TimerId The interval.
 * @param[out] MissedCount Receives the number of deadlines skipped. Must not be null.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INTERVAL_HANDLE_NOT_FOUND (not started, or
 *         cleaned before or during the wait), DQXE_NULL_POINTER.
 */
DQX_API int DQX_WaitForNextInterval(int TimerId, int* MissedCount);

/**
 * @brief Ends an interval; a wait on it under way returns DQXE_INTERVAL_HANDLE_NOT_FOUND.
 *
 * @param TimerId The interval.
 * @return 0 (DQXE_SUCCESS) or an error code: DQXE_INTERVAL_HANDLE_NOT_FOUND.
 */
DQX_API int DQX_CleanInterval(int TimerId);

///@}

#ifdef __cplusplus
}
#endif

#endif /* TEVORAK_DQX_TEVORAKM_H */
