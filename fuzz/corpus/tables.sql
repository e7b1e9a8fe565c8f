CREATE DATABASE plain KEEP 36500
CREATE TABLE plain.readings (ts TIMESTAMP, sensor VARCHAR(20), value DOUBLE, ok BOOL)
CREATE TABLE IF NOT EXISTS plain.readings (ts TIMESTAMP, sensor VARCHAR(20), value DOUBLE, ok BOOL)
INSERT INTO plain.readings VALUES (1700000000000, 'a', 1.0, true)
INSERT INTO plain.readings (ts, value) VALUES (1700000000001, 2.5)
INSERT INTO plain.readings (ts, sensor, ok) VALUES (1700000000002, 'b', false) (1700000000003, 'c', true)
SELECT * FROM plain.readings
SELECT sensor FROM plain.readings LIMIT 3
DROP TABLE plain.readings
DROP TABLE IF EXISTS plain.readings
