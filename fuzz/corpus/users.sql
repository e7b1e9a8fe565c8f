CREATE USER alice PASS 'secret1'
ALTER USER alice PASS 'secret2'
CREATE USER bob PASS 'it''s'
DROP USER alice
DROP USER bob;
