CREATE USER alice PASS 'Secret01'
ALTER USER alice PASS 'Secret02'
CREATE USER bob PASS 'Bob-S3cret'
DROP USER alice
DROP USER bob;
