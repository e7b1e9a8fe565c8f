CREATE DATABASE IF NOT EXISTS qdb VGROUPS 4 KEEP 36500 DURATION 10d WAL_RETENTION_PERIOD 3600 BUFFER 96 REPLICA 1 CACHEMODEL 'last_row'
USE qdb
CREATE STABLE meters (ts TIMESTAMP, cur FLOAT, voltage INT, note VARCHAR(8)) TAGS (location NCHAR(16), groupid INT)
INSERT INTO m1 USING meters TAGS ('Köln', 1) VALUES (1000, 10.5, 220, 'a') (2000, 11, 221, NULL) (3000, 9.5, 219, 'b')
INSERT INTO m2 USING meters TAGS ('Bonn', 2) VALUES (1500, 1.25, 1, 'z') (2500, NULL, 230, 'a%b')
SELECT * FROM meters
SELECT tbname, ts, location FROM meters WHERE voltage > 219 AND groupid = 1
SELECT ts FROM meters WHERE voltage BETWEEN 1 AND 220 OR note IS NULL
SELECT ts FROM meters WHERE voltage NOT IN (1, 2, 3) AND NOT (note LIKE 'a\%b')
SELECT ts FROM meters WHERE tbname IN ('m1', 'm2') AND location LIKE 'K_ln'
SELECT ts FROM meters WHERE ts >= '1970-01-01 00:00:01.000' AND ts < NOW - 1h AND cur <> 1.5
SELECT ts, voltage AS v FROM meters ORDER BY ts DESC LIMIT 3 OFFSET 1
SELECT ts FROM m1 ORDER BY ts ASC LIMIT 1, 2
SELECT COUNT(*), COUNT(note), SUM(voltage), AVG(cur), MIN(voltage), MAX(ts) FROM meters
SELECT FIRST(*) FROM m1
SELECT LAST(*), LAST_ROW(note) FROM meters WHERE groupid != 3
SELECT tbname, location, COUNT(*) AS n, LAST(voltage) FROM meters PARTITION BY tbname
SELECT ts FROM meters WHERE voltage > 1 PARTITION BY tbname
SELECT DISTINCT tbname, location FROM meters LIMIT 5
